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
    const auto now = wallNow();
    // Built here so that text which is not valid UTF-8 throws to the caller.
    std::string text = envelopeText(name, std::move(properties), now, getTemporaryHostId());

    // The caller only hands the event over: the rate limit and the file are the writer's, so a
    // slow disk or an ids lock held by another process never stalls it.
    {
        std::lock_guard lock(pendingMutex);
        if (stopWriter) return;
        if (pending.size() >= maxQueueSize && !pending.empty()) {
            logger::debug("Telemetry queue is full, dropping oldest pending event '{}'", pending.front().name);
            pending.pop_front();
        }
        pending.push_back({std::move(name), std::move(text), now});
    }
    pendingCondition.notify_one();
}

std::string TelemetrySharedState::envelopeText(const std::string& name, nlohmann::json properties,
                                               std::chrono::system_clock::time_point now, const std::string& distinctId) const {
    if (!properties.contains("$lib")) properties["$lib"] = "tarvik-core";
    if (!properties.contains("$lib_version")) properties["$lib_version"] = build::VERSION;
    if (!properties.contains("$session_id")) properties["$session_id"] = sessionId;
    if (!properties.contains("$process_person_profile")) properties["$process_person_profile"] = false;
    properties["source_product"] = "tarvik";
    properties["source_component"] = "tarvik-core";
    const nlohmann::json envelope = {{"distinct_id", distinctId},
                                     {"event", name},
                                     {"properties", std::move(properties)},
                                     {"timestamp", isoTimestamp(now)},
                                     {"uuid", generateUuidV4()}};
    return envelope.dump();
}

bool TelemetrySharedState::writeQueueFile(const std::string& text, std::chrono::system_clock::time_point queuedAt) {
    bool queued = false;
    {
        std::lock_guard lock(queueMutex);
        if (queue.size() >= maxQueueSize && !queue.empty()) {
            const std::string oldest = queue.front();
            queue.pop_front();
            deleteFileOnDisk(oldest);
            logger::debug("Telemetry queue is full, dropping oldest event '{}'", oldest);
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(queuedAt.time_since_epoch()).count();
        const std::string fileName = fmt::format("{:020}_{}.json", ms, generateUuidV4());
        const auto path = runDirectory / fileName;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            logger::warn("Failed to open telemetry queue file '{}'", path.string());
            return false;
        }
        out << text;
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            logger::warn("Failed to write telemetry queue file '{}'", path.string());
            return false;
        }
        queue.push_back(fileName);
        queued = true;
        if (queue.size() >= flushThreshold) flushRequested = true;
    }
    return queued;
}

void TelemetrySharedState::writePending() {
    std::lock_guard writing(writeMutex);
    std::deque<PendingTelemetryEvent> batch;
    {
        std::lock_guard lock(pendingMutex);
        batch.swap(pending);
    }
    if (batch.empty()) return;
    // Resolved before the ids lock is taken: it takes that lock itself the first time.
    const std::string distinctId = getTemporaryHostId();

    // Rate limit, shared through "tmpIds.json" by every process of this cache directory. The
    // whole batch is decided, written and counted under one hold of the ids lock, so another
    // process never reads a count that misses an event already queued here.
    LockedTmpIds record;
    auto& ids = record.ids;
    bool evaluated = false;
    std::string failure;
    try {
        record = LockedTmpIds::open();
        if (ids.rateLimitValue < 0) {
            ids.rateLimitValue = 0;
            record.changed = true;
        }
        evaluated = true;
    } catch (const std::exception& e) {
        failure = e.what();
    }

    bool counted = false;
    std::string lastCounted;
    for (auto& event : batch) {
        if (!evaluated) {
            // Accepted without being counted.
            logger::debug("Failed to evaluate telemetry rate limit for '{}': {}", event.name, failure);
            writeQueueFile(event.text, event.queuedAt);
            continue;
        }
        const auto now = nowUnixMs();
        if (ids.rateLimitExpiresAtMs <= now) {
            ids.rateLimitExpiresAtMs = now + RATE_LIMIT_WINDOW_MS;
            ids.rateLimitValue = 0;
            ids.rateLimitTriggered = false;
            record.changed = true;
        }
        const std::string* text = &event.text;
        std::string limitText;
        const std::string* name = &event.name;
        static const std::string limitName = "tarvik_rate_limit";
        if (event.name != limitName && ids.rateLimitValue > RATE_LIMIT_PER_WINDOW) {
            if (ids.rateLimitTriggered) continue;  // dropped silently
            // The first event over the limit is replaced by the one that tells so.
            ids.rateLimitTriggered = true;
            record.changed = true;
            limitText = envelopeText(limitName, {{"time_till_reset", ids.rateLimitExpiresAtMs - nowUnixMs()}},
                                     wallNow(), distinctId);
            text = &limitText;
            name = &limitName;
        }
        if (writeQueueFile(*text, event.queuedAt)) {
            ids.rateLimitValue += 1;
            counted = true;
            lastCounted = *name;
        }
    }
    if (evaluated && (counted || record.changed)) {
        try {
            record.write();
        } catch (const std::exception& e) {
            logger::debug("Failed to update telemetry rate limit for '{}': {}", lastCounted, e.what());
        }
    }
    record.lock.reset();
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
