#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "cloud/http/HttpClient.hpp"
#include "cloud/telemetry/TelemetrySharedState.hpp"
#include "cloud/telemetry/TmpIdsStore.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/Telemetry.hpp"
#include "tavk/utility/Uuid.hpp"

#ifndef TARVIK_TELEMETRY_DEFAULT_URL
#define TARVIK_TELEMETRY_DEFAULT_URL ""
#endif
#ifndef TARVIK_TELEMETRY_DEFAULT_KEY
#define TARVIK_TELEMETRY_DEFAULT_KEY ""
#endif

namespace tavk::utility {
namespace {

std::string readEnv(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string hostOsName() {
    if (!readEnv("ZOVAVADAZ_APP_ID").empty() || !readEnv("ZOVAVADAZ_APP_IDENTIFIER").empty()) return "vyreapp";
    const auto platform = platform::getOSPlatform();
    if (platform == "Windows") return "windows";
    if (platform == "Linux") return "linux";
    if (platform == "MacOS") return "mac";
    return lowerCased(platform);
}

struct ProcessTelemetryState {
    pid_t pid;
    TelemetrySharedState state;
    explicit ProcessTelemetryState(pid_t pid) : pid(pid) {}
};

std::atomic<ProcessTelemetryState*> currentState{nullptr};

void destroyAtExit() {
    ProcessTelemetryState* record = currentState.load();
    if (record != nullptr && record->pid == ::getpid() && currentState.compare_exchange_strong(record, nullptr)) delete record;
}

}  // namespace

std::atomic<bool>& telemetryUsesPython() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::string trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string normaliseCaptureUrl(const std::string& base) {
    const auto scheme = base.find("://");
    const auto pathStart = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (pathStart == std::string::npos) return base + "/capture/";
    if (base.compare(pathStart, std::string::npos, "/") == 0) return base + "capture/";
    return base;
}

bool Telemetry::isTelemetryEnabled() {
    const auto value = lowerCased(trimmed(readEnv("TARVIK_TELEMETRY")));
    return !(value == "0" || value == "false" || value == "off" || value == "no");
}

TelemetrySharedState& telemetrySharedState() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The logger must outlive the engine, whose destructor runs from the exit handler.
        Logging::getInstance();
        currentState.store(new ProcessTelemetryState(::getpid()));
        std::atexit(destroyAtExit);
    });
    for (;;) {
        ProcessTelemetryState* record = currentState.load();
        const pid_t pid = ::getpid();
        if (record != nullptr && record->pid == pid) return record->state;
        // A child made by fork: its own engine, run directory and workers; the parent's record
        // is left as it is (its threads do not exist here).
        auto* fresh = new ProcessTelemetryState(pid);
        if (currentState.compare_exchange_strong(record, fresh)) return fresh->state;
        delete fresh;
    }
}

TelemetrySharedState::TelemetrySharedState() : TelemetrySharedState(TelemetryTiming{}) {}

TelemetrySharedState::TelemetrySharedState(TelemetryTiming t) : timing(std::move(t)) {
    flushInterval = timing.flushInterval;
    sessionId = generateUuidV7();
    const auto urlSetting = trimmed(readEnv("TARVIK_TELEMETRY_URL"));
    const std::string defaultBase = TARVIK_TELEMETRY_DEFAULT_URL;
    if (!urlSetting.empty())
        captureUrl = normaliseCaptureUrl(urlSetting);
    else if (!defaultBase.empty())
        captureUrl = defaultBase + "/capture/";
    apiKey = trimmed(readEnv("TARVIK_TELEMETRY_API_KEY"));
    if (apiKey.empty()) apiKey = TARVIK_TELEMETRY_DEFAULT_KEY;
    runDirectory = getTelemetryDir() / sessionId;

    try {
        std::filesystem::create_directories(runDirectory);
        loadQueueFromDisk();
    } catch (const std::exception& e) {
        logger::info("Failed to initialize telemetry storage at '{}': {}", runDirectory.string(), e.what());
        return;
    }
    enabled = Telemetry::isTelemetryEnabled();
    if (!enabled) {
        logger::debug("Telemetry disabled via TARVIK_TELEMETRY");
        return;
    }
    if (captureUrl.empty() || apiKey.empty()) {
        // This build carries no capture address or key and none was configured: nothing can
        // be sent, so nothing is collected.
        enabled = false;
        logger::debug("Telemetry disabled: no capture address or key configured");
        return;
    }
    if (const int rc = http::globalInit(); rc != 0) logger::debug("Telemetry curl global init failed: {}", rc);
    writerThread = std::thread([this] { writerLoop(); });
    workerThread = std::thread([this] { workerLoop(); });
}

void TelemetrySharedState::init() {
    {
        std::lock_guard lock(queueMutex);
        if (initialized || !enabled) return;
        initialized = true;
        nextPingAt = steadyNow() + timing.pingInterval;
        pingThread = std::thread([this] { pingWorkerLoop(); });
    }
    nlohmann::json properties = {{"host_os", hostOsName()},
                                 {"host_os_version", platform::getOSVersion()},
                                 {"is_vyre_app", !readEnv("ZOVAVADAZ_PRIVATE_HTTP_PWD").empty()},
                                 {"uses_python", telemetryUsesPython().load()},
                                 {"correlation_id", readEnv("NORVANE_TELEMETRY_CORRELATION_ID")}};
    event("tarvik_load", std::move(properties));
}

std::chrono::system_clock::time_point TelemetrySharedState::wallNow() const {
    return timing.wallClock ? timing.wallClock() : std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point TelemetrySharedState::steadyNow() const {
    return timing.steadyClock ? timing.steadyClock() : std::chrono::steady_clock::now();
}

std::uint64_t TelemetrySharedState::addAggregateMetrics(Callback callback) {
    if (!callback) return 0;
    std::lock_guard lock(aggregateMutex);
    const auto id = nextAggregateId++;
    aggregateCallbacks.emplace_back(id, std::make_shared<Callback>(std::move(callback)));
    return id;
}

void TelemetrySharedState::removeAggregateMetrics(std::uint64_t id) {
    if (id == 0) return;
    std::lock_guard lock(aggregateMutex);
    std::erase_if(aggregateCallbacks, [id](const auto& entry) { return entry.first == id; });
}

void TelemetrySharedState::applyAggregateMetrics(nlohmann::json& properties) {
    std::vector<std::shared_ptr<Callback>> callbacks;
    {
        std::lock_guard lock(aggregateMutex);
        for (const auto& entry : aggregateCallbacks) callbacks.push_back(entry.second);
    }
    for (const auto& callback : callbacks) {
        if (!callback || !*callback) continue;
        try {
            (*callback)(properties);
        } catch (const std::exception& e) {
            logger::debug("Telemetry aggregate metrics callback failed: {}", e.what());
        } catch (...) {
            logger::debug("Telemetry aggregate metrics callback failed with an unknown exception");
        }
    }
}

}  // namespace tavk::utility
