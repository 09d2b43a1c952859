#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "cloud/TelemetryFixture.hpp"
#include "cloud/telemetry/TmpIdsStore.hpp"
#include "support/LibraryLogCapture.hpp"

using namespace tavk;
using namespace tavk::utility;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A clock that moves only when the test says so.
struct ManualClock {
    std::atomic<std::int64_t> offsetMs{0};
    std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::now();
    std::chrono::steady_clock::time_point steadyStart = std::chrono::steady_clock::now();

    TelemetryTiming timing() {
        TelemetryTiming t;
        t.wallClock = [this] { return wallStart + std::chrono::milliseconds(offsetMs.load()); };
        t.steadyClock = [this] { return steadyStart + std::chrono::milliseconds(offsetMs.load()); };
        return t;
    }
    void advance(std::chrono::milliseconds by) { offsetMs += by.count(); }
};

}  // namespace

TEST_F(TelemetryTest, BatchesOfFiftyOverHttps) {
    auto engine = quietEngine();
    for (int i = 0; i < 120; ++i) engine->event("e" + std::to_string(i), json{{"i", i}});
    for (std::size_t expected : {50u, 100u, 120u}) {
        engine->flushOneBatch();
        EXPECT_EQ(captures(), expected);
    }
    EXPECT_EQ(queueSize(*engine), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(engine->runDirectory));

    const auto first = service.requests().front();
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    EXPECT_EQ(first.header("User-Agent"), "tarvik-core/3.12.1");
    const auto body = json::parse(first.body);
    EXPECT_EQ(body["api_key"], "test-project-key");
    EXPECT_EQ(body["event"], "e0");
    EXPECT_EQ(body["properties"]["i"], 0);
    EXPECT_TRUE(body.contains("timestamp"));
    EXPECT_FALSE(body.contains("uuid"));
    // Compact, keys in order.
    EXPECT_EQ(first.body.rfind("{\"api_key\":\"test-project-key\",\"distinct_id\":", 0), 0u);
}

TEST_F(TelemetryTest, UntrustedCertificateIsATransportFailure) {
    http::setDefaultCaFile({});
    auto engine = quietEngine();
    engine->event("e", json::object());
    engine->flushOneBatch();
    EXPECT_EQ(captures(), 0u);
    EXPECT_EQ(queueSize(*engine), 1u);
    std::lock_guard lock(engine->queueMutex);
    EXPECT_EQ(engine->consecutiveFailures, 1u);
}

TEST_F(TelemetryTest, RetryableFailuresBackOffAndSuccessResets) {
    std::atomic<bool> healthy{false};
    service.route("POST", "/capture/", [&](const test::LoggedRequest&, std::size_t index) {
        return index == 2 || (index > 2 && !healthy) ? test::reply(503, "busy") : test::reply(200, "{}");
    });
    ManualClock clock;
    auto engine = quietEngine(clock.timing());
    for (int i = 0; i < 50; ++i) engine->event("e", json::object());

    const auto pause = [&] {
        std::lock_guard lock(engine->queueMutex);
        return std::chrono::duration_cast<std::chrono::seconds>(*engine->pausedUntil - clock.timing().wallClock()).count();
    };
    engine->flushOneBatch();
    EXPECT_EQ(captures(), 3u);  // the 503 ends the flush
    EXPECT_EQ(queueSize(*engine), 48u);
    EXPECT_EQ(pause(), 5);
    for (int expected : {10, 15, 20, 25, 30, 30}) {
        engine->flushOneBatch();
        EXPECT_EQ(pause(), expected);
    }
    EXPECT_EQ(queueSize(*engine), 48u);
    healthy = true;
    engine->flushOneBatch();
    EXPECT_EQ(queueSize(*engine), 0u);
    std::lock_guard lock(engine->queueMutex);
    EXPECT_EQ(engine->consecutiveFailures, 0u);
    EXPECT_FALSE(engine->pausedUntil.has_value());
}

TEST_F(TelemetryTest, RejectedEventIsDroppedAndTheFlushGoesOn) {
    service.route("POST", "/capture/", [](const test::LoggedRequest&, std::size_t index) {
        return index == 1 ? test::reply(400, "bad") : test::reply(200, "{}");
    });
    auto engine = quietEngine();
    for (int i = 0; i < 3; ++i) engine->event("e", json::object());
    engine->flushOneBatch();
    EXPECT_EQ(captures(), 3u);
    EXPECT_EQ(queueSize(*engine), 0u);
    std::lock_guard lock(engine->queueMutex);
    EXPECT_EQ(engine->consecutiveFailures, 0u);
}

TEST_F(TelemetryTest, MissingAndDamagedQueueFiles) {
    LibraryLogCapture log;
    {
        auto engine = quietEngine();
        for (int i = 0; i < 5; ++i) engine->event("e" + std::to_string(i), json::object());
        engine->writePending();
        std::vector<std::string> names(engine->queue.begin(), engine->queue.end());
        std::filesystem::remove(engine->runDirectory / names[0]);
        std::ofstream(engine->runDirectory / names[1], std::ios::trunc) << "[1,2]";
        std::ofstream(engine->runDirectory / names[2], std::ios::trunc) << "{not json";
        // Without "timestamp" and with a non-string "distinct_id".
        std::ofstream(engine->runDirectory / names[3], std::ios::trunc) << R"({"event":"bare","distinct_id":5})";
        engine->flushOneBatch();
        EXPECT_EQ(queueSize(*engine), 0u);
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 2u);
        const auto bare = json::parse(requests[0].body);
        EXPECT_EQ(bare["event"], "bare");
        EXPECT_EQ(bare["distinct_id"], getTemporaryHostId());
        EXPECT_EQ(bare["properties"], json::object());
        EXPECT_FALSE(bare.contains("timestamp"));
        EXPECT_TRUE(std::filesystem::is_empty(engine->runDirectory));
    }
    EXPECT_TRUE(log.contains("warning Telemetry queue file '"));
    EXPECT_TRUE(log.contains("' is missing"));
    EXPECT_TRUE(log.contains("payload is not a JSON object"));
    EXPECT_TRUE(log.contains("warning Failed to parse telemetry queue file"));
}

TEST_F(TelemetryTest, FirstPingAfterFiveMinutesWithAggregateMetrics) {
    ManualClock clock;
    auto timing = clock.timing();
    timing.flushInterval = std::chrono::hours(24);  // keep the queue on disk while the clock runs
    auto engine = quietEngine(timing);
    const auto id = engine->addAggregateMetrics([](json& p) { p["auto_calibration_runs"] = 3; });
    engine->addAggregateMetrics([](json&) { throw std::runtime_error("broken counter"); });
    EXPECT_EQ(engine->addAggregateMetrics({}), 0u);
    engine->init();
    engine->init();  // once only
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : queuedEvents(*engine)) out.push_back(e["event"]);
        return out;
    };
    EXPECT_EQ(names(), std::vector<std::string>{"tarvik_load"});
    const auto load = queuedEvents(*engine).front()["properties"];
    for (const char* key : {"host_os", "host_os_version", "is_vyre_app", "uses_python", "correlation_id"}) EXPECT_TRUE(load.contains(key)) << key;

    clock.advance(299s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(names().size(), 1u);
    clock.advance(1s);
    for (int i = 0; i < 1000 && names().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(names(), (std::vector<std::string>{"tarvik_load", "tarvik_ping"}));
    EXPECT_EQ(queuedEvents(*engine).back()["properties"]["auto_calibration_runs"], 3);

    engine->removeAggregateMetrics(id);
    clock.advance(300s);
    for (int i = 0; i < 1000 && names().size() < 3; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(names().size(), 3u);
    EXPECT_FALSE(queuedEvents(*engine).back()["properties"].contains("auto_calibration_runs"));
}

TEST_F(TelemetryTest, EventsTakenDuringAStalledUploadReachTheQueueAndGoOutAfter) {
    auto hang = test::reply(200, "{}");
    hang.hang = true;
    service.route("POST", "/capture/", hang);
    TelemetrySharedState engine;  // default threshold and interval
    for (int i = 0; i < 20; ++i) engine.event("e" + std::to_string(i), json::object());
    ASSERT_TRUE(service.waitForRequests("/capture/", 1, 20s));  // the upload worker now waits

    for (int i = 20; i < 50; ++i) engine.event("e" + std::to_string(i), json::object());
    const auto filesOnDisk = [&] {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(engine.runDirectory)) n += entry.is_regular_file();
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (filesOnDisk() < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(filesOnDisk(), 50u);

    service.releaseHangs();
    ASSERT_TRUE(service.waitForRequests("/capture/", 50, 60s));
    std::set<std::string> sent;
    for (const auto& request : service.requests()) sent.insert(json::parse(request.body)["event"].get<std::string>());
    EXPECT_EQ(sent.size(), 50u);
}

TEST_F(TelemetryTest, ExitWithAHangingServiceIsBounded) {
    auto hang = test::reply(200, "{}");
    hang.hang = true;
    service.route("POST", "/capture/", hang);
    {
        // Queued only: the last flush at exit meets the hang.
        auto engine = quietEngine();
        for (int i = 0; i < 5; ++i) engine->event("e", json::object());
        const auto start = std::chrono::steady_clock::now();
        engine.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // 2 s bound, each request may take 10 s
    }
    {
        // A request already in flight when exit starts.
        auto engine = std::make_unique<TelemetrySharedState>();
        for (int i = 0; i < 20; ++i) engine->event("e", json::object());
        ASSERT_TRUE(service.waitForRequests("/capture/", 2, 10s));
        const auto start = std::chrono::steady_clock::now();
        engine.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
}
