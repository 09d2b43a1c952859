#pragma once

#include <algorithm>
#include <fstream>
#include <memory>

#include "cloud/CacheDirFixture.hpp"
#include "cloud/http/HttpClient.hpp"
#include "cloud/telemetry/TelemetrySharedState.hpp"
#include "support/ChildProcess.hpp"
#include "support/StandInService.hpp"

// Telemetry switched on against a TLS stand-in capture service with the test CA, in a
// temporary cache directory. Engines are built by the tests, with injected timing.
class TelemetryTest : public CacheDirTest {
protected:
    void SetUp() override {
        CacheDirTest::SetUp();
        saveAndSet("TARVIK_TELEMETRY", "1");
        saveAndSet("TARVIK_TELEMETRY_URL", service.baseUrl());
        saveAndSet("TARVIK_TELEMETRY_API_KEY", "  test-project-key ");
        tavk::http::setDefaultCaFile(tavk::test::testCertificates().caFile);
        service.route("POST", "/capture/", tavk::test::reply(200, "{\"status\":1}"));
    }
    void TearDown() override {
        service.releaseHangs();
        tavk::http::setDefaultCaFile({});
        CacheDirTest::TearDown();
    }

    /// An engine that uploads only when a test flushes it (no threshold, long interval).
    std::unique_ptr<tavk::utility::TelemetrySharedState> quietEngine(tavk::utility::TelemetryTiming timing = {}) {
        auto engine = std::make_unique<tavk::utility::TelemetrySharedState>(std::move(timing));
        std::lock_guard lock(engine->queueMutex);
        engine->flushThreshold = UINT64_MAX;
        return engine;
    }

    /// The disk queue, once every event handed over before the call is written.
    static std::vector<nlohmann::json> queuedEvents(tavk::utility::TelemetrySharedState& engine) {
        engine.writePending();
        std::vector<std::string> names;
        {
            std::lock_guard lock(engine.queueMutex);
            names.assign(engine.queue.begin(), engine.queue.end());
        }
        std::vector<nlohmann::json> events;
        for (const auto& name : names) {
            std::ifstream in(engine.runDirectory / name);
            events.push_back(nlohmann::json::parse(in, nullptr, false));
        }
        return events;
    }

    static std::size_t queueSize(tavk::utility::TelemetrySharedState& engine) {
        engine.writePending();
        std::lock_guard lock(engine.queueMutex);
        return engine.queue.size();
    }

    std::size_t captures() const { return service.requestCount("/capture/"); }

public:
    /// What a scenario in a fresh process needs besides the fixture's variables (which it
    /// inherits): the test CA the stand-in's certificate is signed by.
    static testsupport::Settings childSettings(testsupport::Settings settings = {}) {
        settings.emplace_back(kCaFileVariable, tavk::test::testCertificates().caFile.string());
        return settings;
    }
    /// In that process: trusts the stand-in as the test process does.
    static void trustTheStandIn() {
        if (const char* caFile = std::getenv(kCaFileVariable)) tavk::http::setDefaultCaFile(caFile);
    }
    static constexpr const char* kCaFileVariable = "TARVIK_TEST_CA_FILE";

protected:
    tavk::test::StandInService service{true};
};
