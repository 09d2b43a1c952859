// QRNC4 crash dumps collected through the emulated gate: the firmware crashes inside its gate
// session, the session turns CRASHED and the gate hands out its core dump, which the monitor or
// the close collects, saves and delivers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "device/session/CrashDumpCollection.hpp"
#include "device/session/DeviceBaseImpl.hpp"
#include "session/SessionFixture.hpp"
#include "support/LibraryLogCapture.hpp"
#include "support/TempFiles.hpp"
#include "support/TextSink.hpp"
#include "tavk/device/CrashDumpQRNC4.hpp"
#include "tavk/emulator/GateService.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavk::CrashDump;
using tavk::CrashDumpQRNC4;
using tavk::Device;

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 30000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// The core dump the emulated gate serves for a crash of `size` bytes.
std::vector<std::uint8_t> emulatedCore(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

struct Delivery {
    std::mutex mutex;
    std::vector<std::shared_ptr<CrashDump>> dumps;
    std::vector<std::size_t> filesAtCall;
    std::vector<bool> crashedAtCall;
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return dumps.size();
    }
};

// A QRNC4 device that starts through its gate; the gate's pauses before and between
// collection tries are shortened, dumps go to a folder of the test's own.
class GateCrashDump : public ::testing::Test {
protected:
    void SetUp() override {
        sessiontest::quietServices();
        setenv("TARVIK_CRASH_DEVICE", "1", 1);
        setenv("TARVIK_CRASHDUMP", folder.path.c_str(), 1);
        unsetenv("TARVIK_CRASHDUMP_TIMEOUT");
        tavk::session::setGateCrashWaits({50ms, 100ms});
    }
    void TearDown() override {
        emulated.reset();
        tavk::session::setGateCrashWaits({});
        unsetenv("TARVIK_CRASHDUMP");
        unsetenv("TARVIK_CRASHDUMP_TIMEOUT");
    }
    void start(tavk::emulator::GateFaults faults = {}) {
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load("qrnc4-gate");
        options.gateFaults = std::move(faults);
        emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
    }
    std::unique_ptr<Device> open() { return std::make_unique<Device>(tavk::DeviceInfo(emulated->address())); }
    tavk::emulator::GateService& gate() { return *emulated->gate(); }
    bool requested(const std::string& what) {
        for (const auto& r : gate().requests())
            if (r == what) return true;
        return false;
    }
    void record(Device& device, Delivery& seen, bool closeInCallback = false) {
        Device* raw = &device;
        device.registerCrashdumpCallback([&seen, raw, closeInCallback, this](std::shared_ptr<CrashDump> dump) {
            if (closeInCallback) raw->close();
            std::lock_guard<std::mutex> lock(seen.mutex);
            seen.dumps.push_back(dump);
            seen.filesAtCall.push_back(filesIn(folder.path).size());
            seen.crashedAtCall.push_back(raw->hasCrashed());
        });
    }
    testsupport::TextSink& captureSessionLog(Device& device) {
        device.getImpl().sinks->add_sink(sessionLog);
        device.getImpl().sessionLogger->set_level(spdlog::level::debug);
        return *sessionLog;
    }

    tavk::test::TempDir folder;
    std::shared_ptr<testsupport::TextSink> sessionLog = std::make_shared<testsupport::TextSink>();
    std::unique_ptr<tavk::emulator::EmulatedDevice> emulated;
};

// The monitor notices the lost link, collects the dump from the crashed gate session and then
// opens a new gate session. A device-supplied name with directories keeps only its last part.
TEST_F(GateCrashDump, MonitorCollectsThroughTheGateThenReconnects) {
    tavk::emulator::GateFaults faults;
    faults.coreDumpName = "../../etc/core-42.tar.gz";
    start(faults);
    auto device = open();
    Delivery seen;
    record(*device, seen);
    device->crashDevice();

    ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
    EXPECT_TRUE(requested("GET /api/v1/sessions/session-1/core_dump"));
    EXPECT_EQ(seen.filesAtCall, std::vector<std::size_t>{1}) << "saved before it was handed over";
    const auto& delivered = dynamic_cast<CrashDumpQRNC4&>(*seen.dumps[0]);
    EXPECT_EQ(delivered.crashDumpArchive, emulatedCore(4096));
    EXPECT_EQ(delivered.originalFilename, "core-42.tar.gz");
    EXPECT_EQ(delivered.deviceId, "18443010C1E5A70F00");
    EXPECT_EQ(delivered.getPlatform(), tavk::Platform::QRNC4);
    // Read while the dump is handed over: once the new session is up, the flag is that session's.
    EXPECT_EQ(seen.crashedAtCall, std::vector<bool>{true});

    const auto files = filesIn(folder.path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), folder.path);
    const auto stored = CrashDump::load(files[0]);
    const auto& loaded = dynamic_cast<CrashDumpQRNC4&>(*stored);
    EXPECT_EQ(loaded.crashDumpArchive, delivered.crashDumpArchive);
    EXPECT_EQ(loaded.originalFilename, "core-42.tar.gz");

    // Then the session comes back through a new gate session, which close destroys.
    ASSERT_TRUE(eventually([&] { return requested("POST /api/v1/sessions/session-2/start"); }));
    ASSERT_TRUE(eventually([&] { return device->getDeviceState() == tavk::DeviceState::CONNECTED; }));
    device->close();
    EXPECT_TRUE(requested("POST /api/v1/sessions/session-2/destroy"));
    EXPECT_EQ(seen.count(), 1u);
}

// Without reconnection the close collects it; a callback that closes the device again gets the
// dump once close has let go of its lock.
TEST_F(GateCrashDump, CloseCollectsThroughTheGate) {
    start();
    auto device = open();
    device->setMaxReconnectionAttempts(0);
    Delivery seen;
    record(*device, seen, true);
    auto& log = captureSessionLog(*device);
    device->crashDevice();
    ASSERT_TRUE(eventually([&] { return gate().sessionState() == "CRASHED"; }));
    ASSERT_TRUE(eventually([&] { return device->getDeviceState() == tavk::DeviceState::CLOSED; }));
    EXPECT_EQ(seen.count(), 0u) << "the monitor does not collect when it may not reconnect";

    auto closing = std::async(std::launch::async, [&] { device->close(); });
    ASSERT_EQ(closing.wait_for(60s), std::future_status::ready) << "close and the callback wait for each other";
    ASSERT_EQ(seen.count(), 1u);
    EXPECT_EQ(seen.filesAtCall, std::vector<std::size_t>{1});
    const auto& delivered = dynamic_cast<CrashDumpQRNC4&>(*seen.dumps[0]);
    EXPECT_EQ(delivered.crashDumpArchive, emulatedCore(4096));
    EXPECT_EQ(delivered.originalFilename, "core-session-1.tar.gz");
    EXPECT_TRUE(device->hasCrashed());
    EXPECT_FALSE(requested("POST /api/v1/sessions/session-1/destroy")) << "a crashed session is not destroyed";
    EXPECT_NE(log.text().find("FW crashed - trying to get out the crash dump"), std::string::npos) << log.text();
}

// A gate older than 0.0.14 hands out no dumps: every try comes back empty until the time limit.
TEST_F(GateCrashDump, GateOlderThan0014GivesNone) {
    tavk::emulator::GateFaults faults;
    faults.gateVersion = "0.0.13";
    start(faults);
    LibraryLogCapture libraryLog;
    auto device = open();
    device->setMaxReconnectionAttempts(0);
    Delivery seen;
    record(*device, seen);
    auto& log = captureSessionLog(*device);
    device->crashDevice();
    ASSERT_TRUE(eventually([&] { return gate().sessionState() == "CRASHED"; }));
    // The emulated gate reports the crash before the link drops; a close in between would still
    // get an answer from the firmware and end the session instead of collecting.
    ASSERT_TRUE(eventually([&] { return device->getDeviceState() == tavk::DeviceState::CLOSED; }));
    setenv("TARVIK_CRASHDUMP_TIMEOUT", "800", 1);
    device->close();

    std::string requests;
    for (const auto& r : gate().requests()) requests += r + "\n";
    SCOPED_TRACE(requests);
    EXPECT_EQ(seen.count(), 0u);
    EXPECT_TRUE(filesIn(folder.path).empty());
    EXPECT_FALSE(requested("GET /api/v1/sessions/session-1/core_dump"));
    EXPECT_TRUE(libraryLog.contains("The gate version does not support transfering over the crash dump. Current "
                                    "version 0.0.13, required is 0.0.14"))
        << libraryLog.text();
    EXPECT_NE(log.text().find("Device crashed, but no crash dump payload could be extracted."), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("Crash dump was not available before the collection timeout"), std::string::npos);
}

// Collection switched off: the close only waits for the gate session and takes nothing.
TEST_F(GateCrashDump, DisabledCollectionTakesNothing) {
    start();
    auto device = open();
    device->setMaxReconnectionAttempts(0);
    device->crashDevice();
    ASSERT_TRUE(eventually([&] { return gate().sessionState() == "CRASHED"; }));
    setenv("TARVIK_CRASHDUMP_TIMEOUT", "0", 1);
    device->close();
    EXPECT_FALSE(requested("GET /api/v1/sessions/session-1/core_dump"));
    EXPECT_TRUE(filesIn(folder.path).empty());
}

}  // namespace
