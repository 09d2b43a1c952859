#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "cloud/TelemetryFixture.hpp"
#include "cloud/TelemetryTestDevice.hpp"
#include "cloud/telemetry/TmpIdsStore.hpp"
#include "support/ChildProcess.hpp"
#include "support/IdsLockHolder.hpp"
#include "support/LibraryLogCapture.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/utility/Telemetry.hpp"

using namespace tavk;
using namespace tavk::utility;
using namespace std::chrono_literals;
using nlohmann::json;

// The facade and the process-wide engine are made once per process: these tests run in fresh
// processes, so the test process itself never starts telemetry.

namespace {

std::string queuedText(TelemetrySharedState& engine) {
    engine.writePending();
    json all = json::array();
    std::lock_guard lock(engine.queueMutex);
    for (const auto& name : engine.queue) {
        std::ifstream in(engine.runDirectory / name);
        all.push_back(json::parse(in, nullptr, false));
    }
    return all.dump();
}

// The library in a child made by fork, as an application that forks would have it: the text
// the child produced, empty when it failed or did not finish in time (it is killed then). The
// fork waits until the other threads sleep; `afterFork` runs in the parent once it is made.
std::optional<std::string> inAForkOfThisProcess(const std::function<std::string()>& body,
                                                std::chrono::milliseconds timeout,
                                                const std::function<void()>& afterFork) {
    const auto quietBound = std::chrono::steady_clock::now() + timeout;
    // Once every other thread sleeps, none is inside the memory allocator: AddressSanitizer's
    // takes none of its locks across a fork, so a child made while another thread holds one
    // waits for it for good.
    while (!testsupport::otherThreadsSleep() && std::chrono::steady_clock::now() < quietBound)
        std::this_thread::sleep_for(1ms);
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        int code = 0;
        try {
            const std::string out = body();
            if (::write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) code = 1;
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    afterFork();
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const auto n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}
}  // namespace

TARVIK_TEST_SCENARIO(TelemetryFacadeForms) {
    TelemetryTest::trustTheStandIn();
    LibraryLogCapture log;
    auto& state = telemetrySharedState();
    {
        std::lock_guard lock(state.queueMutex);
        state.flushThreshold = UINT64_MAX;
    }
    auto& telemetry = Telemetry::getInstance();
    telemetry.event("array", json::array({1}));
    TestDevice device("1844301011B5470F00", "");
    device.setActiveTelemetryPipelineId("pipeline-7");
    telemetry.event(device, "tarvik_device_constructor", json::object());
    telemetry.event(device, "given", json{{"device_id", nullptr}, {"pipeline_id", "mine"}});
    telemetry.event(TestDevice("x", "anonymous-from-device"), "anon", json::object());
    const bool warned =
        log.contains("warning Telemetry properties must be a JSON object. Dropping invalid properties.");
    // Opening a session starts the library and the session's own telemetry, which report
    // their load and the session's life: keep only the events made here.
    json events = json::array();
    for (const auto& event : json::parse(queuedText(state))) {
        const auto name = event.value("event", "");
        const bool mine =
            name == "array" || name == "given" || name == "anon" ||
            (name == "tarvik_device_constructor" && event["properties"].value("pipeline_id", json()) == "pipeline-7");
        if (mine) events.push_back(event);
    }
    return json{{"events", events},
                {"warned", warned},
                {"deviceId", Telemetry::getTemporaryTelemetryDeviceId("1844301011B5470F00")}}
        .dump();
}

TEST_F(TelemetryTest, FacadeFormsAddTheirIds) {
    const auto out = testsupport::runScenario("TelemetryFacadeForms", childSettings());
    ASSERT_TRUE(out.has_value());
    const auto result = json::parse(*out);
    const auto& events = result["events"];
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(result["warned"].get<bool>());
    EXPECT_EQ(events[0]["properties"]["$process_person_profile"], false);
    EXPECT_EQ(events[1]["properties"]["device_id"], result["deviceId"]);
    EXPECT_EQ(events[1]["properties"]["pipeline_id"], "pipeline-7");
    EXPECT_EQ(events[2]["properties"]["device_id"], nullptr);
    EXPECT_EQ(events[2]["properties"]["pipeline_id"], "mine");
    EXPECT_EQ(events[3]["properties"]["device_id"], "anonymous-from-device");
}

// An application that forks while another of its threads holds the ids lock: the child gets an
// engine of its own.
TARVIK_TEST_SCENARIO(TelemetryForkWithTheIdsLockHeld) {
    TelemetryTest::trustTheStandIn();
    auto& parent = telemetrySharedState();
    {
        std::lock_guard lock(parent.queueMutex);
        parent.flushThreshold = UINT64_MAX;
    }
    parent.event("parent", json::object());
    // Another thread holds the ids lock (its in-process mutex too) at the moment of fork, until
    // the child is made.
    testsupport::IdsLockHolder holder;
    const auto child = inAForkOfThisProcess(
        [] {
            auto& own = telemetrySharedState();
            own.event("child", json::object());
            return json{{"session", own.sessionId},
                        {"run", own.runDirectory.string()},
                        {"events", json::parse(queuedText(own))}}
                .dump();
        },
        10s, [&] { holder.release(); });
    return json{{"session", parent.sessionId}, {"child", child ? json::parse(*child) : json()}}.dump();
}

// Under ThreadSanitizer the process that forks is checked like any other; its child is proven
// by its answer only. The runtime turns its checks off in a child of a process with threads
// (ignores, hoping for an exec) and lets that child start threads, as the engine does there,
// only with die_after_fork=0.
TEST_F(TelemetryTest, ForkedChildGetsItsOwnEngineEvenWithTheIdsLockHeld) {
    auto settings = childSettings();
#if defined(__SANITIZE_THREAD__)
    const char* options = std::getenv("TSAN_OPTIONS");
    settings.emplace_back("TSAN_OPTIONS", std::string(options ? options : "") + " die_after_fork=0");
#endif
    const auto out = testsupport::runScenario("TelemetryForkWithTheIdsLockHeld", settings);
    ASSERT_TRUE(out.has_value());
    const auto result = json::parse(*out);
    const auto& child = result["child"];
    ASSERT_TRUE(child.is_object()) << "the child hung or failed";
    EXPECT_NE(child["session"], result["session"]);
    EXPECT_NE(child["run"].get<std::string>().find(child["session"].get<std::string>()), std::string::npos);
    ASSERT_EQ(child["events"].size(), 1u);
    EXPECT_EQ(child["events"][0]["event"], "child");
}

// Sender `k` of RateLimitIsOneCountForAllProcesses: says it is ready in `dir`, waits for the go,
// sends fifteen events; its queue.
TARVIK_TEST_SCENARIO(TelemetryRateLimitedSender) {
    TelemetryTest::trustTheStandIn();
    const int k = params.at("k").get<int>();
    const std::filesystem::path dir = params.at("dir").get<std::string>();
    const auto go = dir / "go";
    auto& engine = telemetrySharedState();
    {
        std::lock_guard lock(engine.queueMutex);
        engine.flushThreshold = UINT64_MAX;
    }
    std::ofstream(dir / ("ready" + std::to_string(k)));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(go) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 15; ++i) {
        engine.event("p" + std::to_string(k), json::object());
        if (i % 2 == 1) engine.writePending();  // interleave with the other process
    }
    return queuedText(engine);
}

TEST_F(TelemetryTest, RateLimitIsOneCountForAllProcesses) {
    // Eleven events of the window are left; two processes send fifteen each at the same time.
    writeTmpIdsFile(json{{"rate_limit", {{"expires_at_ms", nowUnixMs() + 3600000}, {"triggered", false}, {"value", 29990}}}}.dump());
    const auto go = cache.path / "go";
    const auto sender = [&](int k) {
        return testsupport::runScenario("TelemetryRateLimitedSender", childSettings(),
                                        {{"k", k}, {"dir", cache.path.string()}}, 40s);
    };
    std::optional<std::string> outs[2];
    std::thread first([&] { outs[0] = sender(0); });
    std::thread second([&] { outs[1] = sender(1); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!(std::filesystem::exists(cache.path / "ready0") && std::filesystem::exists(cache.path / "ready1")) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::ofstream(go).close();
    first.join();
    second.join();

    std::size_t accepted = 0, limitEvents = 0;
    for (const auto& out : outs) {
        ASSERT_TRUE(out.has_value());
        for (const auto& event : json::parse(*out)) (event["event"] == "tarvik_rate_limit" ? limitEvents : accepted) += 1;
    }
    EXPECT_EQ(accepted, 11u);
    EXPECT_EQ(limitEvents, 1u);
    const auto record = readTmpIdsFile()["rate_limit"];
    EXPECT_EQ(record["value"], 30002);
    EXPECT_EQ(record["triggered"], true);
}
