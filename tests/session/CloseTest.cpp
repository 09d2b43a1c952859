// Closing a session whatever happens: concurrently, from a session thread, with the device
// gone or silent, and many times over without leaking threads, descriptors or links.

#include <gtest/gtest.h>
#include <dirent.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <future>
#include <thread>

#include "device/session/DeviceBaseImpl.hpp"
#include "session/SessionFixture.hpp"
#include "support/LibraryLogCapture.hpp"
#include "support/TextSink.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using sessiontest::SessionTest;

std::size_t entries(const char* directory) {
    std::size_t count = 0;
    if (DIR* dir = opendir(directory)) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST_F(SessionTest, CloseFromFourThreadsAtOnce) {
    auto device = open();
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            device->close();
            ++done;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(done, 4);
    EXPECT_TRUE(device->isClosed());
    EXPECT_TRUE(eventually([&] { return !emulated->hasOpenLink(); }));
}

TEST_F(SessionTest, SecondCloseLogsNothing) {
    auto device = open();
    device->close();
    auto printed = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    device->getImpl().sinks->add_sink(printed);
    device->getImpl().sessionLogger->set_level(spdlog::level::trace);
    device->close();
    device.reset();
    EXPECT_TRUE(printed->last_raw().empty());
}

// The application's reconnection callback runs on the monitor thread; closing there must
// neither join that thread nor wait for itself.
TEST_F(SessionTest, CloseOnTheMonitorThread) {
    auto device = open();
    std::promise<void> closedThere;
    std::vector<DeviceBase::ReconnectionStatus> steps;
    device->setMaxReconnectionAttempts(0, [&](DeviceBase::ReconnectionStatus status) {
        steps.push_back(status);
        device->close();
        closedThere.set_value();
    });
    emulated->dropLinks();
    ASSERT_EQ(closedThere.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(device->isClosed());
    EXPECT_EQ(steps, std::vector<DeviceBase::ReconnectionStatus>{DeviceBase::ReconnectionStatus::RECONNECT_FAILED});
    device.reset();  // joins the monitor thread, which has finished
}

// An application closing while the monitor's callback closes too: neither waits for the other.
TEST_F(SessionTest, CloseWhileTheMonitorCallbackCloses) {
    auto device = open();
    std::promise<void> inCallback;
    std::promise<void> release;
    auto released = release.get_future().share();
    device->setMaxReconnectionAttempts(0, [&](DeviceBase::ReconnectionStatus) {
        inCallback.set_value();
        released.wait();
        device->close();
    });
    emulated->dropLinks();
    ASSERT_EQ(inCallback.get_future().wait_for(10s), std::future_status::ready);
    auto closing = std::async(std::launch::async, [&] { device->close(); });
    std::this_thread::sleep_for(50ms);
    release.set_value();
    EXPECT_EQ(closing.wait_for(5s), std::future_status::ready);
}

// With crash-dump collection on, a vanished device counts as a possible crash and closing
// waits for its reboot (up to the crash-dump time limit); with it off, closing is quick.
TEST_F(SessionTest, CloseWithTheEmulatorGone) {
    setenv("TARVIK_CRASHDUMP_TIMEOUT", "0", 1);
    auto device = open();
    emulated.reset();
    const auto start = std::chrono::steady_clock::now();
    device->close();
    unsetenv("TARVIK_CRASHDUMP_TIMEOUT");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_THROW(device->getMxId(), std::system_error);
}

TEST_F(SessionTest, CloseWhileACallWaitsOnASilentDevice) {
    auto device = open();
    emulator::CallFault silent;
    silent.silence = true;
    firmware().setFault("*", silent);
    auto waiting = std::async(std::launch::async, [&] {
        try {
            device->getImpl().rpcCallChecked<std::string>(0ms, "getOSVersion");  // waits without end
        } catch (const std::system_error& e) {
            return std::string(e.what());
        }
        return std::string("answered");
    });
    ASSERT_TRUE(firmware().waitForCall("getOSVersion", 3000));
    const auto start = std::chrono::steady_clock::now();
    device->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_EQ(waiting.wait_for(3s), std::future_status::ready);
    EXPECT_NE(waiting.get().find("Device already closed or disconnected"), std::string::npos);
}

TEST_F(SessionTest, ManyOpenCloseCyclesLeakNothing) {
    // Warm-up: the first session starts the library's own threads and loads the firmware.
    open()->close();
    ASSERT_TRUE(eventually([&] { return !emulated->hasOpenLink(); }));
    const auto threadsBefore = entries("/proc/self/task");
    const auto descriptorsBefore = entries("/proc/self/fd");
    for (int i = 0; i < 300; ++i) {
        auto device = open();
        device.reset();
        ASSERT_TRUE(eventually([&] { return !emulated->hasOpenLink(); })) << "cycle " << i;
    }
    // The emulator lets go of a link's threads when the next link arrives; compare loosely.
    EXPECT_TRUE(eventually([&] { return entries("/proc/self/task") <= threadsBefore + 4; }))
        << entries("/proc/self/task") << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(eventually([&] { return entries("/proc/self/fd") <= descriptorsBefore + 2; }))
        << entries("/proc/self/fd") << " descriptors, " << descriptorsBefore << " before";
}

// The crash check closing makes on the QRNC2 chip, and the line that says when it is skipped:
// collection switched off, or the dump already taken.
TEST_F(SessionTest, CloseTellsWhetherItLooksForAnExistingCrashDump) {
    const std::string looks = "Crash dump collection enabled - first try to extract an existing crash dump";
    const std::string skips = "Crash dump collection disabled - skipping existing crash dump extraction";
    struct Case {
        const char* name;
        const char* crashdumpVariable;  // nullptr: unset
        bool alreadyRetrieved;
        bool looked;
    };
    for (const Case& c : {Case{"collection on", nullptr, false, true}, Case{"collection off", "0", false, false},
                          Case{"dump already retrieved", nullptr, true, false}}) {
        SCOPED_TRACE(c.name);
        if (c.crashdumpVariable) setenv("TARVIK_CRASHDUMP", c.crashdumpVariable, 1);
        auto device = open();
        auto printed = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        device->getImpl().sinks->add_sink(printed);
        device->getImpl().sessionLogger->set_level(spdlog::level::debug);
        device->getImpl().crashDumpRetrieved = c.alreadyRetrieved;
        const auto asked = firmware().calls("isRunning").size();
        device->close();
        unsetenv("TARVIK_CRASHDUMP");
        std::string text;
        for (const auto& line : printed->last_raw())
            text += std::string(line.payload.data(), line.payload.size()) + "\n";
        EXPECT_EQ(text.find(looks) != std::string::npos, c.looked) << text;
        EXPECT_EQ(text.find(skips) != std::string::npos, !c.looked) << text;
        EXPECT_EQ(firmware().calls("isRunning").size() > asked, c.looked) << text;
        device.reset();
        ASSERT_TRUE(eventually([&] { return !emulated->hasOpenLink(); }));
    }
}

// A session that opens, works and closes with nothing going wrong says nothing alarming, on
// the session's log or the library's, on either family: a QRNC4's close destroys its gate
// session and waits until the gate no longer reports it destroyed.
TEST(SessionCloseLog, ACleanCloseOfEachFamilyLogsNoWarningOrError) {
    sessiontest::quietServices();
    for (const char* profile : {"qrnc2-poe", "qrnc4-gate"}) {
        SCOPED_TRACE(profile);
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load(profile);
        tavk::emulator::EmulatedDevice emulated(options);
        LibraryLogCapture library;
        auto session = std::make_shared<testsupport::TextSink>();
        session->set_pattern("%l %v");
        {
            tavk::Device device{tavk::DeviceInfo(emulated.address())};
            device.getImpl().sinks->add_sink(session);
            device.getImpl().sessionLogger->set_level(spdlog::level::trace);
            EXPECT_FALSE(device.getConnectedCameraFeatures().empty());
            device.close();
        }
        const std::string text = library.text() + session->text();
        for (const char* alarming : {"\nwarning ", "\nerror ", "\ncritical "})
            EXPECT_EQ(("\n" + text).find(alarming), std::string::npos) << text;
        if (std::string(profile) == "qrnc4-gate") {
            EXPECT_NE(text.find("Destroyed gate session ended after"), std::string::npos) << text;
        }
    }
}

}  // namespace
