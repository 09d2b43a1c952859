#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavk::utility {

/// The waits and limits of the telemetry engine. Production code uses the defaults; tests
/// shorten the waits by injecting clocks here, never by changing the defaults.
struct TAVK_INTERNAL_API TelemetryTiming {
    std::chrono::seconds flushInterval{30};
    std::chrono::seconds pingInterval{300};
    std::chrono::seconds backoffStep{5};
    std::chrono::seconds backoffCap{30};
    std::chrono::milliseconds requestTimeout{10000};
    /// The whole upload at process exit, the request in flight included.
    std::chrono::milliseconds exitFlushBound{2000};
    /// Injected clocks; with either set, waits poll it every `pollInterval` of real time.
    std::function<std::chrono::system_clock::time_point()> wallClock;
    std::function<std::chrono::steady_clock::time_point()> steadyClock;
    std::chrono::milliseconds pollInterval{5};
};

/// An event accepted by `event` and not yet written to the disk queue.
struct TAVK_INTERNAL_API PendingTelemetryEvent {
    std::string name;
    std::string text;  // the compact envelope
    std::chrono::system_clock::time_point queuedAt;
};

/// The process's telemetry engine: settings, disk queue and the writer, upload and ping workers.
struct TAVK_INTERNAL_API TelemetrySharedState {
    using Callback = std::function<void(nlohmann::json&)>;

    bool enabled = false;
    std::string apiKey;
    std::string captureUrl;
    std::string sessionId;
    std::filesystem::path runDirectory;
    std::uint64_t flushThreshold = 20;
    std::uint64_t maxQueueSize = 1000;
    std::uint64_t batchSize = 50;
    std::chrono::seconds flushInterval{30};
    std::deque<std::string> queue;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Callback>>> aggregateCallbacks;
    std::uint64_t nextAggregateId = 1;
    std::mutex queueMutex;
    std::mutex aggregateMutex;
    std::condition_variable queueCondition;
    std::thread workerThread;
    std::thread pingThread;
    bool stopWorker = false;
    bool stopPing = false;
    bool flushRequested = false;
    bool initialized = false;
    std::uint64_t consecutiveFailures = 0;
    std::optional<std::chrono::system_clock::time_point> pausedUntil;

    /// Events taken by `event` for the writer; at most `maxQueueSize`, oldest dropped first.
    std::deque<PendingTelemetryEvent> pending;
    std::mutex pendingMutex;
    std::condition_variable pendingCondition;
    bool stopWriter = false;
    /// Serialises `writePending`, so batches reach the disk in the order they were taken.
    std::mutex writeMutex;
    std::thread writerThread;

    TelemetryTiming timing;
    /// When the ping worker sends next; the first is due one interval after `init`.
    std::chrono::steady_clock::time_point nextPingAt;
    /// Set by the destructor: transfers still running after it are aborted.
    std::atomic<std::int64_t> exitDeadlineNs{0};

    TelemetrySharedState();
    explicit TelemetrySharedState(TelemetryTiming timing);
    ~TelemetrySharedState();
    TelemetrySharedState(const TelemetrySharedState&) = delete;
    TelemetrySharedState& operator=(const TelemetrySharedState&) = delete;

    void init();
    void event(std::string name, nlohmann::json properties);
    std::uint64_t addAggregateMetrics(Callback callback);
    void removeAggregateMetrics(std::uint64_t id);
    void applyAggregateMetrics(nlohmann::json& properties);
    void loadQueueFromDisk();
    void deleteFileOnDisk(const std::string& name);
    void deleteFilesLocked(const std::vector<std::string>& names);
    void removeFileFromQueueLocked(const std::string& name);
    void cleanupRunDirectory();

    /// Writes every event pending at the call into the disk queue, the rate limit applied under
    /// the ids lock: the writer's step, also called by the upload worker before each flush.
    void writePending();
    void flushOneBatch();
    void workerLoop();
    void pingWorkerLoop();
    void writerLoop();

    std::chrono::system_clock::time_point wallNow() const;
    std::chrono::steady_clock::time_point steadyNow() const;

private:
    std::string envelopeText(const std::string& name, nlohmann::json properties,
                             std::chrono::system_clock::time_point now, const std::string& distinctId) const;
    /// Writes one envelope as a queue file; false when it could not be written.
    bool writeQueueFile(const std::string& text, std::chrono::system_clock::time_point queuedAt);
    void flushOneBatchUntil(std::optional<std::chrono::steady_clock::time_point> deadline);
    template <typename Clock, typename Predicate>
    void waitUntil(std::unique_lock<std::mutex>& lock, typename Clock::time_point deadline, Predicate stop);
};

/// The engine of the current process; a child made by fork gets its own on first use.
TAVK_INTERNAL_API TelemetrySharedState& telemetrySharedState();

/// "https://host" gets "/capture/", "https://host/" gets "capture/", other paths stay.
TAVK_INTERNAL_API std::string normaliseCaptureUrl(const std::string& base);
/// The text trimmed of C-locale white space.
TAVK_INTERNAL_API std::string trimmed(const std::string& text);

}  // namespace tavk::utility
