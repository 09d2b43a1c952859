#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "cloud/telemetry/TelemetrySharedState.hpp"
#include "cloud/telemetry/TmpIdsStore.hpp"
#include "tavk/build/version.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/Uuid.hpp"

namespace tavk::utility {
namespace {

constexpr std::int64_t RATE_LIMIT_PER_WINDOW = 30000;
constexpr std::int64_t RATE_LIMIT_WINDOW_MS = 86400000;

std::string isoTimestamp(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", utc, ms % 1000);
}

}  // namespace

void TelemetrySharedState::event(std::string name, nlohmann::json properties) {
    if (!enabled) return;
    name = trimmed(name);
    if (name.empty()) {
        logger::debug("Skipping telemetry event with an empty name");
        return;
    }
    if (!properties.is_object()) {
        logger::warn("Telemetry properties for '{}' must be a JSON object. Dropping invalid properties.", name);
        properties = nlohmann::json::object();
    }
    if (name == "tarvik_ping") {
        applyAggregateMetrics(properties);
        if (!properties.is_object()) {
            logger::warn("Telemetry aggregate metrics for '{}' produced invalid properties. Dropping invalid properties.", name);
            properties = nlohmann::json::object();
        }
    }
    const std::string distinctId = getTemporaryHostId();

    // Rate limit, shared through "tmpIds.json" by every process of this cache directory. The
    // lock stays held until the event is queued and counted.
    LockedTmpIds record;
    auto& ids = record.ids;
    bool counted = false;
    try {
        record = LockedTmpIds::open();
        const auto now = record.nowMs;
        bool& changed = record.changed;
        if (ids.rateLimitValue < 0) {
            ids.rateLimitValue = 0;
            changed = true;
        }
        if (ids.rateLimitExpiresAtMs <= now) {
            ids.rateLimitExpiresAtMs = now + RATE_LIMIT_WINDOW_MS;
            ids.rateLimitValue = 0;
            ids.rateLimitTriggered = false;
            changed = true;
        }
        if (name == "tarvik_rate_limit" || ids.rateLimitValue <= RATE_LIMIT_PER_WINDOW) {
            if (changed) record.write();
            counted = true;
        } else if (ids.rateLimitTriggered) {
            if (changed) record.write();
            return;
        } else {
            ids.rateLimitTriggered = true;
            record.write();
            record.lock.reset();
            event("tarvik_rate_limit", {{"time_till_reset", ids.rateLimitExpiresAtMs - nowUnixMs()}});
            return;
        }
    } catch (const std::exception& e) {
        logger::debug("Failed to evaluate telemetry rate limit for '{}': {}", name, e.what());
        counted = false;
    }

    if (!properties.contains("$lib")) properties["$lib"] = "tarvik-core";
    if (!properties.contains("$lib_version")) properties["$lib_version"] = build::VERSION;
    if (!properties.contains("$session_id")) properties["$session_id"] = sessionId;
    if (!properties.contains("$process_person_profile")) properties["$process_person_profile"] = false;
    properties["source_product"] = "tarvik";
    properties["source_component"] = "tarvik-core";

    const auto now = wallNow();
    const nlohmann::json envelope = {{"distinct_id", distinctId},
                                     {"event", name},
                                     {"properties", std::move(properties)},
                                     {"timestamp", isoTimestamp(now)},
                                     {"uuid", generateUuidV4()}};
    const std::string text = envelope.dump();  // invalid UTF-8 throws to the caller

    {
        std::lock_guard lock(queueMutex);
        if (queue.size() >= maxQueueSize && !queue.empty()) {
            const std::string oldest = queue.front();
            queue.pop_front();
            deleteFileOnDisk(oldest);
            logger::debug("Telemetry queue is full, dropping oldest event '{}'", oldest);
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        const std::string fileName = fmt::format("{:020}_{}.json", ms, generateUuidV4());
        const auto path = runDirectory / fileName;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            logger::warn("Failed to open telemetry queue file '{}'", path.string());
            return;
        }
        out << text;
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            logger::warn("Failed to write telemetry queue file '{}'", path.string());
            return;
        }
        queue.push_back(fileName);
        if (queue.size() >= flushThreshold) flushRequested = true;
    }

    if (counted) {
        try {
            ids.rateLimitValue += 1;
            record.write();
        } catch (const std::exception& e) {
            logger::debug("Failed to update telemetry rate limit for '{}': {}", name, e.what());
        }
    }
    queueCondition.notify_all();
}

void TelemetrySharedState::loadQueueFromDisk() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(runDirectory)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    if (names.size() > maxQueueSize) {
        const auto surplus = names.size() - maxQueueSize;
        for (std::size_t i = 0; i < surplus; ++i) deleteFileOnDisk(names[i]);
        names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(surplus));
    }
    queue.assign(names.begin(), names.end());
}

void TelemetrySharedState::deleteFileOnDisk(const std::string& name) {
    std::error_code error;
    std::filesystem::remove(runDirectory / name, error);
    if (error && error != std::errc::no_such_file_or_directory)
        logger::debug("Failed to delete telemetry queue file '{}': {}", name, error.message());
}

void TelemetrySharedState::deleteFilesLocked(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        removeFileFromQueueLocked(name);
        deleteFileOnDisk(name);
    }
}

void TelemetrySharedState::removeFileFromQueueLocked(const std::string& name) {
    if (auto it = std::find(queue.begin(), queue.end(), name); it != queue.end()) queue.erase(it);
}

void TelemetrySharedState::cleanupRunDirectory() {
    std::error_code error;
    std::filesystem::remove_all(runDirectory, error);
    if (error) logger::debug("Failed to delete telemetry run directory '{}': {}", runDirectory.string(), error.message());
}

}  // namespace tavk::utility
