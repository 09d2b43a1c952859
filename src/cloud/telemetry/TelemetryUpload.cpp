/*
 * Posts queued telemetry events one by one as JSON and runs the loops of the engine's three
 * background threads. Events pass from `pending` through `writePending` into queue files; the
 * upload thread reads a batch of those files, sends them in order and deletes the finished ones.
 * `queueMutex` guards the queue and the flags of the upload and ping loops, and is not held while
 * a request is in flight. At shutdown the destructor joins the ping, writer and upload threads in
 * that order, so the last output of each still reaches the next.
 */
#include <fstream>
#include <iterator>
#include <sstream>

#include "cloud/http/HttpClient.hpp"
#include "cloud/telemetry/TelemetrySharedState.hpp"
#include "cloud/telemetry/TmpIdsStore.hpp"
#include "tavk/build/version.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::utility {
namespace {

// A true result keeps the queue file for a later try and pauses uploads. Any other status, such as
// 200 or 400, is final and the file is deleted, so an event the server rejects cannot block those
// behind it.
bool retryable(const http::Response& response) {
    if (response.transportFailed()) return true;
    const long s = response.status;
    return s < 1 || (s >= 300 && s <= 399) || s == 429 || (s >= 500 && s <= 599);
}

// Takes only four keys from the queue file, so anything else stored there is not sent. A missing
// or non-string distinct_id becomes the temporary host id, and properties that are not an object
// become an empty one.
nlohmann::json captureBody(const std::string& apiKey, const nlohmann::json& queued) {
    nlohmann::json body = nlohmann::json::object();
    body["api_key"] = apiKey;
    auto distinct = queued.find("distinct_id");
    body["distinct_id"] = distinct != queued.end() && distinct->is_string() ? distinct->get<std::string>() : getTemporaryHostId();
    auto name = queued.find("event");
    body["event"] = name != queued.end() ? *name : nlohmann::json("");
    auto properties = queued.find("properties");
    body["properties"] = properties != queued.end() && properties->is_object() ? *properties : nlohmann::json::object();
    if (auto timestamp = queued.find("timestamp"); timestamp != queued.end()) body["timestamp"] = *timestamp;
    return body;
}

}  // namespace

// The caller holds `lock`, and `stop` may read only what that mutex guards. An injected clock can
// jump without waking the condition variable, so in that case the deadline is checked again after
// each short real-time wait.
template <typename Clock, typename Predicate>
void TelemetrySharedState::waitUntil(std::unique_lock<std::mutex>& lock, typename Clock::time_point deadline, Predicate stop) {
    const bool injected = timing.wallClock || timing.steadyClock;
    auto now = [this] {
        if constexpr (std::is_same_v<Clock, std::chrono::steady_clock>)
            return steadyNow();
        else
            return wallNow();
    };
    if (!injected) {
        queueCondition.wait_until(lock, deadline, stop);
        return;
    }
    while (!stop() && now() < deadline) queueCondition.wait_for(lock, timing.pollInterval);
}

void TelemetrySharedState::flushOneBatch() {
    flushOneBatchUntil(std::nullopt);
}

void TelemetrySharedState::flushOneBatchUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Events still in memory join the queue first, so a flush sends everything taken before it.
    writePending();
    std::vector<std::string> batch;
    {
        // The names are copied and stay in the queue: a file is given up only once its outcome is
        // known, and the mutex is free during the slow reads and requests.
        std::lock_guard lock(queueMutex);
        if (queue.empty()) return;
        const auto count = std::min<std::size_t>(queue.size(), batchSize);
        batch.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
    }

    std::vector<nlohmann::json> events;
    std::vector<std::string> present;
    std::vector<std::string> unusable;
    for (const auto& name : batch) {
        const auto path = runDirectory / name;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            logger::warn("Telemetry queue file '{}' is missing", path.string());
            unusable.push_back(name);
            continue;
        }
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            auto value = nlohmann::json::parse(text);
            if (!value.is_object()) throw std::runtime_error("payload is not a JSON object");
            events.push_back(std::move(value));
            present.push_back(name);
        } catch (const std::exception& e) {
            logger::warn("Failed to parse telemetry queue file '{}': {}", path.string(), e.what());
            unusable.push_back(name);
        }
    }
    if (!unusable.empty()) {
        std::lock_guard lock(queueMutex);
        deleteFilesLocked(unusable);
    }
    // Keeps batch[i] the file of events[i] once the unusable names are gone; the upload loop
    // relies on matching indexes.
    batch = std::move(present);
    if (events.empty()) return;

    std::vector<std::string> handled;
    bool failed = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
        try {
            auto request = http::jsonRequest(http::Method::Post, captureUrl, captureBody(apiKey, events[i]).dump());
            request.headers.emplace_back("User-Agent", std::string("tarvik-core/") + build::VERSION);
            auto timeout = timing.requestTimeout;
            if (deadline) {
                // With 1200 ms left and a request timeout of 10000 ms, this request gets 1200 ms.
                // With nothing left the loop ends as failed, which spares the unsent files from
                // deletion below.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    failed = true;
                    break;
                }
                timeout = std::min(timeout, left);
            }
            request.timeout = timeout;
            // A transfer still running when the exit bound passes is cut off.
            request.progress = [this](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {
                // Zero means that the destructor has not set a bound yet.
                const auto exitAt = exitDeadlineNs.load();
                return exitAt == 0 || std::chrono::steady_clock::now().time_since_epoch().count() < exitAt;
            };
            const auto response = http::send(request);
            if (response.transportFailed())
                logger::debug("Telemetry capture upload error {}: {}", response.error, response.errorMessage);
            else if (response.status < 200 || response.status > 299)
                logger::debug("Telemetry capture upload failed with status {}: {}", response.status, response.body);
            if (retryable(response)) {
                failed = true;
                break;
            }
            handled.push_back(batch[i]);
        } catch (const std::exception& e) {
            logger::debug("Telemetry capture upload threw an exception: {}", e.what());
            failed = true;
            break;
        }
    }

    // Events finished before a failure are deleted all the same, otherwise the next flush would
    // send them twice.
    std::lock_guard lock(queueMutex);
    deleteFilesLocked(handled);
    if (failed) {
        consecutiveFailures += 1;
        // With the default step of 5 s and cap of 30 s, the first failure pauses for 5 s, the
        // second for 10 s, and the sixth and later ones for 30 s.
        const auto backoff = std::min(timing.backoffStep * static_cast<std::int64_t>(consecutiveFailures), timing.backoffCap);
        pausedUntil = wallNow() + backoff;
        logger::debug("Pausing telemetry uploads for {} seconds after retryable failure", backoff.count());
    } else {
        consecutiveFailures = 0;
        pausedUntil.reset();
        deleteFilesLocked(batch);
    }
}

void TelemetrySharedState::workerLoop() {
    auto deadline = wallNow() + flushInterval;
    std::unique_lock lock(queueMutex);
    while (!stopWorker) {
        if (!flushRequested)
            waitUntil<std::chrono::system_clock>(lock, deadline, [this] { return stopWorker || flushRequested; });
        if (stopWorker) break;
        const auto now = wallNow();
        if (pausedUntil && now < *pausedUntil) {
            flushRequested = false;
            // If a passed deadline were kept, the next wait would return at once and the loop
            // would spin until the pause ends.
            if (now >= deadline) deadline = now + flushInterval;
            continue;
        }
        if (!flushRequested && now < deadline) continue;
        flushRequested = false;
        deadline = now + flushInterval;
        lock.unlock();
        flushOneBatch();
        lock.lock();
    }
    // The destructor stores `exitDeadlineNs` before it sets `stopWorker`, so the bound is in place
    // when it is read below.
    lock.unlock();
    // The last upload at exit, paused or not, bounded as a whole.
    flushOneBatchUntil(std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(exitDeadlineNs.load())));
}

void TelemetrySharedState::pingWorkerLoop() {
    std::unique_lock lock(queueMutex);
    while (!stopPing) {
        waitUntil<std::chrono::steady_clock>(lock, nextPingAt, [this] { return stopPing; });
        if (stopPing) break;
        // Counted from now, not from the old due time, so a late wake-up does not cause a burst of
        // pings to catch up.
        nextPingAt = steadyNow() + timing.pingInterval;
        lock.unlock();
        event("tarvik_ping", nlohmann::json::object());
        lock.lock();
    }
}

void TelemetrySharedState::writerLoop() {
    std::unique_lock lock(pendingMutex);
    for (;;) {
        pendingCondition.wait(lock, [this] { return stopWriter || !pending.empty(); });
        if (stopWriter) break;
        lock.unlock();
        writePending();
        lock.lock();
    }
    lock.unlock();
    // Whatever came before the stop is written for the last upload.
    writePending();
}

TelemetrySharedState::~TelemetrySharedState() {
    {
        std::lock_guard lock(queueMutex);
        stopPing = true;
        exitDeadlineNs = (std::chrono::steady_clock::now() + timing.exitFlushBound).time_since_epoch().count();
    }
    queueCondition.notify_all();
    if (pingThread.joinable()) pingThread.join();
    // The ping's last event included; later events are refused.
    {
        // Setting the flag under the mutex keeps the writer from missing the notification between
        // testing its condition and going to sleep.
        std::lock_guard lock(pendingMutex);
        stopWriter = true;
    }
    pendingCondition.notify_all();
    if (writerThread.joinable()) writerThread.join();
    {
        std::lock_guard lock(queueMutex);
        stopWorker = true;
        flushRequested = true;
    }
    queueCondition.notify_all();
    if (workerThread.joinable()) workerThread.join();
    cleanupRunDirectory();
}

}  // namespace tavk::utility
