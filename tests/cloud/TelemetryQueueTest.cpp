#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "cloud/TelemetryFixture.hpp"
#include "cloud/telemetry/TmpIdsStore.hpp"
#include "support/LibraryLogCapture.hpp"
#include "cloud/TelemetryTestDevice.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/utility/Telemetry.hpp"

using namespace tavk;
using namespace tavk::utility;
using namespace std::chrono_literals;
using nlohmann::json;

TEST_F(TelemetryTest, EventNamesPropertiesAndStandardAdditions) {
    LibraryLogCapture log;
    {
        // The inner scope ends the engine before the log is checked, while the capture outlives
        // it.
        auto engine = quietEngine();
        EXPECT_TRUE(engine->enabled);
        EXPECT_EQ(engine->apiKey, "test-project-key");
        EXPECT_EQ(engine->captureUrl, service.baseUrl() + "/capture/");

        // Blank after trimming, so it is dropped: four calls leave three events, and events[0] is
        // the padded one.
        engine->event(" \t ", json::object());
        engine->event("  padded\n", json{{"a", 1}});
        engine->event("array", json::array({1, 2}));
        // A caller's value wins for the four $ keys, even when it is null, but source_product and
        // source_component are overwritten with the library's own.
        engine->event("caller", json{{"$lib", "mine"}, {"$lib_version", "0"}, {"$session_id", nullptr},
                                     {"$process_person_profile", true}, {"source_product", "x"}, {"source_component", "y"}});
        const auto events = queuedEvents(*engine);
        ASSERT_EQ(events.size(), 3u);

        const auto& padded = events[0];
        EXPECT_EQ(padded["event"], "padded");
        EXPECT_EQ(padded["distinct_id"], getTemporaryHostId());
        EXPECT_TRUE(std::regex_match(padded["timestamp"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
        // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen: it is the UUID's version
        // digit, 4 for a random one.
        EXPECT_EQ(padded["uuid"].get<std::string>()[14], '4');
        EXPECT_EQ(padded["properties"], (json{{"a", 1}, {"$lib", "tarvik-core"}, {"$lib_version", "3.12.1"},
                                              {"$session_id", engine->sessionId}, {"$process_person_profile", false},
                                              {"source_product", "tarvik"}, {"source_component", "tarvik-core"}}));
        EXPECT_EQ(events[1]["properties"].size(), 6u);  // the array became {} plus the additions
        EXPECT_EQ(events[2]["properties"], (json{{"$lib", "mine"}, {"$lib_version", "0"}, {"$session_id", nullptr},
                                                 {"$process_person_profile", true}, {"source_product", "tarvik"},
                                                 {"source_component", "tarvik-core"}}));

        // One compact object per file, keys in order; the names sort by the millisecond of queuing.
        std::vector<std::string> names(engine->queue.begin(), engine->queue.end());
        // Just the 20 leading digits are compared. Events queued in the same millisecond differ
        // only in the UUID after them, which need not ascend.
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return a.substr(0, 20) < b.substr(0, 20);
        }));
        EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{20}_[0-9a-f-]{36}\.json)"))) << names[0];
        std::ifstream in(engine->runDirectory / names[0]);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(text.rfind("{\"distinct_id\":", 0), 0u);
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    EXPECT_TRUE(log.contains("debug Skipping telemetry event with an empty name"));
    EXPECT_TRUE(log.contains("warning Telemetry properties for 'array' must be a JSON object. Dropping invalid properties."));
}

TEST_F(TelemetryTest, QueueKeepsTheNewestThousand) {
    auto engine = quietEngine();
    for (int i = 0; i < 1000; ++i) engine->event("e" + std::to_string(i), json::object());
    engine->writePending();
    const std::string oldest = engine->queue.front();
    // The 1001st event pushes out the front of the queue, and its file must go from the disk as
    // well, or a later load would bring it back.
    engine->event("one more", json::object());
    EXPECT_EQ(queueSize(*engine), 1000u);
    EXPECT_FALSE(std::filesystem::exists(engine->runDirectory / oldest));
    EXPECT_EQ(queuedEvents(*engine).back()["event"], "one more");

    // Leftovers on disk load sorted, cut to the newest 1000.
    for (int i = 0; i < 3; ++i) std::ofstream(engine->runDirectory / ("+old" + std::to_string(i) + ".json")) << "{}";
    std::lock_guard lock(engine->queueMutex);
    // Finds 1003 files. '+' sorts before the digits, so the three leftovers count as the oldest
    // and are the ones cut, files included. The caller holds queueMutex for the load.
    engine->loadQueueFromDisk();
    EXPECT_EQ(engine->queue.size(), 1000u);
    EXPECT_NE(engine->queue.front().rfind("+old", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(engine->runDirectory / "+old2.json"));
}

TEST_F(TelemetryTest, TwentiethEventRequestsAFlush) {
    // Built directly, since quietEngine would lift the threshold under test.
    TelemetrySharedState engine;  // default threshold and the 30 s interval
    for (int i = 0; i < 19; ++i) engine.event("e", json::object());
    // Leaves time for an upload made too early to show up; the interval is far from due.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(captures(), 0u);
    engine.event("e", json::object());
    // The 10 s bound is shorter than the 30 s interval, so only the threshold can have caused this
    // upload. Each event arrives as a request of its own.
    EXPECT_TRUE(service.waitForRequests("/capture/", 20, 10s));
}

TEST_F(TelemetryTest, RateLimitPerWindow) {
    const auto now = nowUnixMs();
    writeTmpIdsFile(json{{"rate_limit", {{"expires_at_ms", now + 3600000}, {"triggered", false}, {"value", 29999}}}}.dump());
    auto engine = quietEngine();
    for (const char* name : {"e1", "e2", "e3", "e4"}) engine->event(name, json::object());
    auto events = queuedEvents(*engine);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["event"], "e1");  // counted 29999 -> 30000
    EXPECT_EQ(events[1]["event"], "e2");  // counted 30000 -> 30001
    EXPECT_EQ(events[2]["event"], "tarvik_rate_limit");  // e3 made it, e4 went silently
    const auto left = events[2]["properties"]["time_till_reset"].get<std::int64_t>();
    // The seeded window had 3600000 ms to run; up to 100 s may pass before the event is made.
    EXPECT_GT(left, 3500000);
    EXPECT_LE(left, 3600000);
    auto record = readTmpIdsFile()["rate_limit"];
    EXPECT_EQ(record["triggered"], true);
    // 29999 plus e1, e2 and the rate-limit event gives 30002, so the silently dropped e4 did not
    // raise the count.
    EXPECT_EQ(record["value"], 30002);  // the rate-limit event counts too

    // A new window starts from 0; a negative count reads as 0.
    struct Case {
        // The first window ended 1 ms ago, so its 30001 is dropped and "next" counts as 1. The
        // second is still open, but -5 reads as 0 and also gives 1. Both start out triggered,
        // which must not hold the event back.
        std::int64_t expiresIn, value, expectedAfter;
    } cases[] = {{-1, 30001, 1}, {3600000, -5, 1}};
    for (const auto& c : cases) {
        // Rewriting the file under a running engine works because the count is taken from the file
        // for each event, not kept in the engine.
        writeTmpIdsFile(json{{"rate_limit", {{"expires_at_ms", nowUnixMs() + c.expiresIn}, {"triggered", true}, {"value", c.value}}}}.dump());
        engine->event("next", json::object());
        EXPECT_EQ(queuedEvents(*engine).back()["event"], "next");
        EXPECT_EQ(readTmpIdsFile()["rate_limit"]["value"], c.expectedAfter);
    }
}

TEST_F(TelemetryTest, CallersDoNotWaitForTheIdsLockAndExitWritesWhatTheyLeft) {
    getTemporaryHostId();  // settled once per process, through the lock
    auto engine = quietEngine();
    auto held = lockTmpIds();  // as another process inside its own read-modify-write would
    auto sending = std::async(std::launch::async, [&] {
        for (int i = 0; i < 5; ++i) engine->event("e" + std::to_string(i), json{{"i", i}});
    });
    ASSERT_EQ(sending.wait_for(20s), std::future_status::ready) << "event waited for the ids lock";
    {
        std::lock_guard lock(engine->queueMutex);
        EXPECT_TRUE(engine->queue.empty());  // nothing is queued past the rate limit without the lock
    }

    // Exit starts while the events are still in memory; once the lock is free they are
    // counted, written and sent by the last upload.
    auto* raw = engine.get();
    // reset() clears the pointer before the destructor runs, so the loop below reaches the engine
    // through raw. The engine stays alive meanwhile, as its exit still needs the ids lock to count
    // the five events.
    std::thread exiting([&] { engine.reset(); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (bool stopping = false; !stopping && std::chrono::steady_clock::now() < deadline;) {
        {
            std::lock_guard lock(raw->pendingMutex);
            stopping = raw->stopWriter;
        }
        if (!stopping) std::this_thread::sleep_for(1ms);
    }
    // Freed only after stopWriter was seen, so the events are written during exit and not by the
    // ordinary writer beforehand.
    held.reset();
    exiting.join();
    // The join means the destructor has returned, so its last upload is complete and the list is
    // final.
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(json::parse(requests[i].body)["event"], "e" + std::to_string(i));
    EXPECT_EQ(readTmpIdsFile()["rate_limit"]["value"], 5);
}

TEST_F(TelemetryTest, SwitchAndAddressSettings) {
    struct Switch {
        const char* value;
        // Values are trimmed and compared without regard to case. Only the off words switch
        // telemetry off; an empty or unknown value such as "2" leaves it on.
        bool enabled;
    } switches[] = {{"0", false}, {"false", false}, {" Off ", false}, {"NO", false}, {"2", true}, {"yes", true}, {"", true}, {"1", true}};
    for (const auto& s : switches) {
        ::setenv("TARVIK_TELEMETRY", s.value, 1);
        EXPECT_EQ(Telemetry::isTelemetryEnabled(), s.enabled) << '"' << s.value << '"';
    }
    ::unsetenv("TARVIK_TELEMETRY");
    EXPECT_TRUE(Telemetry::isTelemetryEnabled());
    ::setenv("TARVIK_TELEMETRY", "1", 1);

    // A bare host, or one with just "/", gets /capture/. An address with a path of its own is kept
    // as it is, trailing slash included. Without a scheme the path starts at the first slash.
    struct Url {
        const char* base;
        const char* capture;
    } urls[] = {{"https://h.example", "https://h.example/capture/"},
                {"https://h.example:8443/", "https://h.example:8443/capture/"},
                {"https://h.example/ingest", "https://h.example/ingest"},
                {"h.example", "h.example/capture/"},
                {"h.example/", "h.example/capture/"},
                {"h.example/x/", "h.example/x/"}};
    for (const auto& u : urls) EXPECT_EQ(normaliseCaptureUrl(u.base), u.capture) << u.base;

    ::setenv("TARVIK_TELEMETRY_URL", ("  " + service.baseUrl() + "/ \n").c_str(), 1);
    // Blanks around the setting are trimmed first, so the slash left at the end counts as no path.
    EXPECT_EQ(quietEngine()->captureUrl, service.baseUrl() + "/capture/");
    // Blank settings fall back to the build's defaults, empty in this build: nothing is
    // collected without an address and a key.
    ::setenv("TARVIK_TELEMETRY_API_KEY", "  ", 1);
    EXPECT_FALSE(quietEngine()->enabled);
    ::setenv("TARVIK_TELEMETRY_API_KEY", "k", 1);
    ::setenv("TARVIK_TELEMETRY_URL", " ", 1);
    EXPECT_FALSE(quietEngine()->enabled);
}


TEST_F(TelemetryTest, SwitchedOffLeavesTheIdsFileAlone) {
    ::setenv("TARVIK_TELEMETRY", " off", 1);
    std::filesystem::path runDirectory;
    {
        auto engine = quietEngine();
        EXPECT_FALSE(engine->enabled);
        // Copied because the path is checked after the engine is gone. The directory is made even
        // with telemetry off, and removed with the engine.
        runDirectory = engine->runDirectory;
        EXPECT_TRUE(std::filesystem::is_directory(runDirectory));
        engine->event("dropped", json::object());
        // Takes the facade's route too, so the missing ids file below also covers an event sent
        // for a device.
        Telemetry::getInstance().event(TestDevice(), "tarvik_device_constructor", json::object());
        EXPECT_EQ(queueSize(*engine), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(tmpIdsPath()));
    EXPECT_FALSE(std::filesystem::exists(runDirectory));
}
