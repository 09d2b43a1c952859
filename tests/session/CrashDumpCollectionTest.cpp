// Crash dumps collected from emulated devices: a crash, the reboot and the reconnection, the
// dump saved, handed over and only then cleared on the device; the switches in the
// environment; callbacks that close the device.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "device/session/CrashDumpSettings.hpp"
#include "session/SessionFixture.hpp"
#include "device/session/DeviceBaseImpl.hpp"
#include "support/TempFiles.hpp"
#include "support/TextSink.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"
#include "tavk/serialization/Json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tavk::CrashDump;
using tavk::CrashDumpQRNC2;
using tavk::Device;

// The predicate runs on the calling thread and is tried at least once, then again after each 5 ms
// sleep. A timeout gives false instead of throwing, so callers wrap the call in ASSERT_TRUE. The
// steady clock keeps a change of the system time from cutting the wait short or stretching it.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 20000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The order of a directory_iterator is unspecified, so callers use the number of files, or the
// single file there is. A folder that does not exist throws.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// An emulated QRNC2 device that reboots a moment after it crashes; dumps go to a folder of
// the test's own.
class CrashDumpCollection : public ::testing::Test {
protected:
    void SetUp() override {
        sessiontest::quietServices();
        // Read once per process: every test of this binary may crash its device.
        setenv("TARVIK_CRASH_DEVICE", "1", 1);
        // This variable does two jobs: any value but "0" leaves collection on, and a path names
        // the folder for the dumps, the same one filesIn looks into.
        setenv("TARVIK_CRASHDUMP", folder.path.c_str(), 1);
        unsetenv("TARVIK_CRASHDUMP_TIMEOUT");
        start(false);
    }
    void TearDown() override {
        emulated.reset();
        unsetenv("TARVIK_CRASHDUMP");
        unsetenv("TARVIK_CRASHDUMP_TIMEOUT");
    }
    // Replaces the emulator, so a test that already has a Device open drops it first, as
    // ReadsAndState does with device.reset(). A stored dump is announced through the
    // "hasCrashDump" key of the firmware description; the profile's other keys stay as loaded.
    void start(bool storedDump, int rebootMs = 300, const std::string& profile = "qrnc2-poe") {
        // Without this reset the assignment at the end would build the new emulator while the old
        // one is still alive.
        emulated.reset();
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load(profile);
        // An empty string is no JSON document and would make parse throw, so an empty object
        // stands in for it.
        auto firmware = json::parse(options.profile.firmwareJson.empty() ? "{}" : options.profile.firmwareJson);
        if (storedDump) firmware["hasCrashDump"] = true;
        options.profile.firmwareJson = firmware.dump();
        options.rebootMs = rebootMs;
        emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
    }
    // Connects to whichever emulator is current, so it has to follow start().
    std::unique_ptr<Device> open() { return std::make_unique<Device>(tavk::DeviceInfo(emulated->address())); }
    tavk::emulator::Firmware& firmware() { return emulated->firmware(); }
    // The clear flag of every "getCrashDump" the device received.
    std::vector<bool> getCrashDumpFlags() {
        // The flags stand in the order the calls arrived: {false, true} means a read that left the
        // dump on the device, then one that took it away.
        std::vector<bool> flags;
        for (const auto& call : firmware().calls("getCrashDump")) flags.push_back(call.arguments.at(0).get<bool>());
        return flags;
    }

    tavk::test::TempDir folder;
    std::unique_ptr<tavk::emulator::EmulatedDevice> emulated;
};

// What the callback saw when it ran.
struct Delivery {
    // The callback can run on another thread than the test, so it writes the vectors under this
    // mutex, and count() takes it too, which makes polling with eventually possible. Entry i of
    // each vector belongs to the same delivery.
    std::mutex mutex;
    std::vector<std::shared_ptr<CrashDump>> dumps;
    std::vector<std::size_t> filesAtCall;
    std::vector<std::size_t> clearsAtCall;
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return dumps.size();
    }
};

// The order is proved from inside the callback: it notes how many files exist and how many clears
// the device has received at that moment. One file and no clear means saved before delivered, and
// delivered before cleared.
TEST_F(CrashDumpCollection, CrashIsSavedDeliveredAndOnlyThenCleared) {
    auto device = open();
    Delivery seen;
    device->registerCrashdumpCallback([&](std::shared_ptr<CrashDump> dump) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.dumps.push_back(dump);
        seen.filesAtCall.push_back(filesIn(folder.path).size());
        seen.clearsAtCall.push_back(firmware().calls("clearCrashDump").size());
    });
    device->crashDevice();
    // The device drops the link, reboots; the session reconnects and collects.
    ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
    // The clear comes after the callback, so one delivery does not yet mean that the device has
    // been told. Checking the count without waiting would be a race.
    ASSERT_TRUE(eventually([&] { return firmware().calls("clearCrashDump").size() == 1; }));
    EXPECT_EQ(seen.filesAtCall, std::vector<std::size_t>{1});
    EXPECT_EQ(seen.clearsAtCall, std::vector<std::size_t>{0});
    // The dump is read with the clear flag false and erased by a separate "clearCrashDump" call;
    // reading with true would remove it before it was saved.
    EXPECT_EQ(getCrashDumpFlags(), std::vector<bool>{false});
    EXPECT_FALSE(device->hasCrashDump());

    // A cast to a reference throws std::bad_cast if the dump is of another platform, which fails
    // the test here instead of going on with a null pointer.
    const auto& delivered = dynamic_cast<CrashDumpQRNC2&>(*seen.dumps[0]);
    ASSERT_EQ(delivered.crashReportCollection.crashReports.size(), 1u);
    EXPECT_EQ(delivered.crashReportCollection.crashReports[0].errorSource, "emulated crash");
    EXPECT_EQ(delivered.deviceId, "14442C10D13EABCE00");
    EXPECT_EQ(delivered.tarvikVersion, "3.12.1");
    EXPECT_EQ(delivered.tarvikVersionMajor, "3");
    EXPECT_EQ(delivered.tarvikVersionMinor, "12");
    EXPECT_EQ(delivered.tarvikVersionPatch, "1");
    EXPECT_EQ(delivered.tarvikVersionPreReleaseVersion, "0");
    EXPECT_EQ(delivered.tarvikCommitHash.size(), 40u);
    EXPECT_FALSE(delivered.crashdumpTimestamp.empty());

    const auto files = filesIn(folder.path);
    ASSERT_EQ(files.size(), 1u);
    // rfind with position 0 only looks at the start of the name, so this is a "starts with" test.
    // The rest of the name depends on the time of the crash.
    EXPECT_EQ(files[0].filename().string().rfind("crash_dump_14442C10D13EABCE00_", 0), 0u) << files[0];
    const auto stored = CrashDump::load(files[0]);
    // Compared as JSON, the file and the delivered object must agree in every serialized field of
    // the reports.
    EXPECT_EQ(json(dynamic_cast<CrashDumpQRNC2&>(*stored).crashReportCollection),
              json(delivered.crashReportCollection));
}

// A dump found when closing is taken before the link goes; a callback that closes the device
// again gets it without a deadlock.
TEST_F(CrashDumpCollection, CloseCollectsAStoredDumpAndTheCallbackMayClose) {
    // Replaces the emulator from SetUp, which had no dump, before any device is opened.
    start(true);
    auto device = open();
    Device* raw = device.get();
    Delivery seen;
    device->registerCrashdumpCallback([&](std::shared_ptr<CrashDump> dump) {
        // The nested close comes before the bookkeeping, so a delivery is only recorded once that
        // call has returned.
        raw->close();
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.dumps.push_back(dump);
        seen.filesAtCall.push_back(filesIn(folder.path).size());
    });
    // The close runs on a second thread so that this one can put a limit on the wait and report a
    // message.
    auto closing = std::async(std::launch::async, [&] { device->close(); });
    ASSERT_EQ(closing.wait_for(30s), std::future_status::ready) << "close and the callback wait for each other";
    // There is no polling here: when close returns, the callback must already have finished.
    ASSERT_EQ(seen.count(), 1u);
    EXPECT_EQ(seen.filesAtCall, std::vector<std::size_t>{1});
    EXPECT_EQ(getCrashDumpFlags(), std::vector<bool>{false});
    EXPECT_EQ(firmware().calls("clearCrashDump").size(), 1u);
    // crashDevice is not called in this test, so the stored dump alone makes the device count as
    // crashed.
    EXPECT_TRUE(device->hasCrashed());
    EXPECT_EQ(dynamic_cast<CrashDumpQRNC2&>(*seen.dumps[0]).crashReportCollection.crashReports[0].errorSource,
              "stored");
    // The crashed device is reset as the link closes.
    EXPECT_TRUE(eventually([&] { return emulated->resets() == 1; }));
}

TEST_F(CrashDumpCollection, ReadsAndState) {
    // Nothing stored: an empty dump with its metadata, and no read of the device's store.
    auto device = open();
    auto none = device->getCrashDump();
    EXPECT_TRUE(dynamic_cast<CrashDumpQRNC2&>(*none).crashReportCollection.crashReports.empty());
    EXPECT_EQ(none->deviceId, "14442C10D13EABCE00");
    EXPECT_EQ(none->osPlatform, "Linux");
    EXPECT_TRUE(firmware().calls("getCrashDump").empty());
    // The session has to end before start() destroys the emulator it is connected to.
    device.reset();

    // A stored dump survives getState and goes with getCrashDump(true).
    start(true);
    device = open();
    const auto state = device->getState();
    const auto& reports = dynamic_cast<CrashDumpQRNC2&>(*state).crashReportCollection.crashReports;
    ASSERT_EQ(reports.size(), 1u);
    // "state" marks a report made for this request; the dump that was stored earlier carries
    // "stored", as the closing test shows.
    EXPECT_EQ(reports[0].errorSource, "state");
    EXPECT_TRUE(device->hasCrashDump());
    EXPECT_EQ(dynamic_cast<CrashDumpQRNC2&>(*device->getCrashDump(true)).crashReportCollection.crashReports.size(),
              1u);
    EXPECT_FALSE(device->hasCrashDump());
    // The last read is the one sent by getCrashDump(true). The read before it asked the device to
    // keep its dump, which is why hasCrashDump was still true after getState.
    EXPECT_EQ(getCrashDumpFlags(), (std::vector<bool>{false, true}));
    // Without a stored dump getState clears what the firmware may have kept of the state.
    device->getState();
    // One call in total since start(true), so it belongs to this second getState. The first one
    // found a stored dump and sent no clear, and getCrashDump(true) clears through its flag, not
    // through this call.
    EXPECT_EQ(firmware().calls("clearCrashDump").size(), 1u);
    // No callback was registered on this device; removing one anyway must do no harm.
    device->removeCrashdumpCallback();
    device->close();
    EXPECT_TRUE(filesIn(folder.path).empty()) << "nothing crashed, nothing saved";
}

TEST_F(CrashDumpCollection, OtherPlatforms) {
    for (const std::string profile : {"qrnc4-poe", "qrnc3-poe"}) {
        SCOPED_TRACE(profile);
        start(false, 0, profile);
        auto device = open();
        // Drops what opening the device sent, so that the check for no calls below speaks of
        // getState alone.
        firmware().clearCalls();
        try {
            device->getState();
            // Reached only when nothing was thrown. The try block is used in place of EXPECT_THROW
            // because the exact message matters too; an exception of another type leaves the test
            // and fails it.
            ADD_FAILURE() << "getState answered";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "getState is currently supported only on QRNC2");
        }
        EXPECT_TRUE(firmware().calls().empty());
        try {
            device->getCrashDump();
            ADD_FAILURE() << "getCrashDump answered";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), profile == "qrnc4-poe" ? "QRNC4 device has no gate, cannot collect crashdump"
                                                          : "QRNC3 crash dumps are not supported!");
        }
    }
}

// A crashed device that stays silent: the close waits for it at a modest pace, then gives up.
TEST_F(CrashDumpCollection, RebootWaitIsPacedAndGivesUp) {
    // A reboot of 60 s lies far beyond the 1.5 s that the close is given below, so the device
    // cannot come back in time.
    start(false, 60000);
    auto device = open();
    device->setMaxReconnectionAttempts(0);
    device->crashDevice();
    // The close must start with the link already gone, otherwise it could still talk to the
    // device.
    ASSERT_TRUE(eventually([&] { return !emulated->hasOpenLink(); }));
    setenv("TARVIK_CRASHDUMP_TIMEOUT", "1500", 1);
    // Only the difference counts, because opening the device may have caused discovery requests as
    // well.
    const int before = emulated->discoveryRequests();
    const auto printed = std::make_shared<testsupport::TextSink>();
    device->getImpl().sinks->add_sink(printed);
    // Trace level lets the messages checked below reach the added sink whatever level was set
    // before.
    device->getImpl().sessionLogger->set_level(spdlog::level::trace);
    device->close();
    const int searches = emulated->discoveryRequests() - before;
    // Two searches show that the close tries again after a first miss; a single attempt would pass
    // the upper bound alone.
    EXPECT_GE(searches, 2);
    // Without a pause a search every 20 ms would make about 75 in 1.5 s.
    EXPECT_LE(searches, 30);
    EXPECT_NE(printed->text().find("Getting crash dump..."), std::string::npos) << printed->text();
    EXPECT_NE(printed->text().find("Device likely crashed but did not reboot in time to get the crash dump"),
              std::string::npos);
    EXPECT_TRUE(filesIn(folder.path).empty());
}

// Settings read from the environment, each case in a process of its own.
class CrashDumpEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the child process starts the binary afresh and runs the test up to the
        // EXPECT_EXIT statement. Settings that are read once per process are therefore read anew
        // in each case, and the variables set in a child never reach the parent.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        sessiontest::quietServices();
    }
};

TEST_F(CrashDumpEnvironment, CollectionSwitches) {
    struct Case {
        const char* crashdump;  // null: unset
        const char* timeout;
        bool enabled;
        std::uint32_t tcpTimeout;
    };
    // Only the exact text "0" switches collection off, so "00" leaves it on. A timeout of 0 or
    // below switches it off as well: "-5" is returned as 2^32 - 5 = 4294967291, yet collection is
    // disabled, so the sign counts and not the wrapped value. Unset, the timeout is 13000 for TCP
    // and 10500 for USB.
    const Case cases[] = {
        {"0", "5000", false, 5000},          {"00", nullptr, true, 13000},       {nullptr, nullptr, true, 13000},
        {nullptr, "0", false, 0},            {nullptr, "-5", false, 4294967291u}, {"/some/folder", "700", true, 700},
    };
    for (const auto& c : cases) {
        // A std::string cannot be built from a null pointer, hence the word "unset" in the trace.
        SCOPED_TRACE(std::string(c.crashdump ? c.crashdump : "unset") + " / " + (c.timeout ? c.timeout : "unset"));
        EXPECT_EXIT(
            {
                if (c.crashdump) setenv("TARVIK_CRASHDUMP", c.crashdump, 1); else unsetenv("TARVIK_CRASHDUMP");
                if (c.timeout) setenv("TARVIK_CRASHDUMP_TIMEOUT", c.timeout, 1); else unsetenv("TARVIK_CRASHDUMP_TIMEOUT");
                bool ok = tavk::isCrashDumpCollectionEnabled() == c.enabled &&
                          tavk::getCrashdumpTimeout(ZIP_RAIL_TCP_IP) == c.tcpTimeout &&
                          tavk::getCrashdumpTimeout(ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM) == c.tcpTimeout;
                if (!c.timeout) ok = ok && tavk::getCrashdumpTimeout(ZIP_RAIL_USB_VSC) == 10500;
                sessiontest::leave(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST_F(CrashDumpEnvironment, CallbackNeedsCollection) {
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
    // The child runs this line too, so the calls it inspects were recorded by an emulator in its
    // own process.
    auto emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
    EXPECT_EXIT(
        {
            setenv("TARVIK_CRASHDUMP", "0", 1);
            Device device(tavk::DeviceInfo(emulated->address()));
            bool refused = false;
            try {
                device.registerCrashdumpCallback([](std::shared_ptr<CrashDump>) {});
            } catch (const std::runtime_error& e) {
                // Only the start of the message is compared, so the advice that follows it may
                // change.
                refused = std::string(e.what()).rfind("Automatic crash dump collection is disabled.", 0) == 0;
            }
            // The firmware is told, and a stored dump is left alone on closing.
            const bool told = emulated->firmware().calls("enableCrashDump").at(0).arguments.at(0) == false;
            device.close();
            sessiontest::leave(refused && told && emulated->firmware().calls("hasCrashDump").empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(CrashDumpEnvironment, OnlyOneAllowsCrashingTheDevice) {
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
    options.rebootMs = 200;
    auto emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
    // The first three values resemble "1" but are not equal to it as text. For them the variable
    // becomes "1" before the second crashDevice, and the device must still have received no crash
    // call, because the first answer is kept for the process.
    for (const char* value : {"true", "01", " 1", "1"}) {
        SCOPED_TRACE(value);
        const bool allowed = std::string(value) == "1";
        EXPECT_EXIT(
            {
                setenv("TARVIK_CRASH_DEVICE", value, 1);
                Device device(tavk::DeviceInfo(emulated->address()));
                device.setMaxReconnectionAttempts(0);
                device.crashDevice();
                // Read once: a later change does not count.
                setenv("TARVIK_CRASH_DEVICE", allowed ? "0" : "1", 1);
                device.crashDevice();
                const auto crashes = emulated->firmware().calls("crashDevice").size();
                sessiontest::leave(crashes == (allowed ? 1u : 0u) ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

}  // namespace
