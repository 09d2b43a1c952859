/*
 * Takes events and snaps from the application, queues them and lets one worker thread send them in
 * cycles. sendEvent and sendSnap refuse input until the limits have been fetched; after that they
 * check it and put it in a queue. Each cycle of run refreshes the limits, hands a batch of snaps
 * to an upload task and then posts queued events. A snap moves from snapsQueue to a task in
 * pendingUploads and, once its files have arrived, its event goes to eventsQueue. Each queue has
 * its own mutex, while stopRequested cuts waits short and cancels transfers. The destructor joins
 * the worker, waits for the tasks and caches what is left if caching is on.
 */
#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "cloud/events/EventsManagerImpl.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/utility/Environment.hpp"

namespace tavk::utility {
namespace events {
namespace {

const char* const DEFAULT_EVENTS_URL = "https://events.vyre-ai.com";

// Set on the manager's worker and upload tasks, so a callback there that waits for uploads does
// not wait for itself.
thread_local bool onUploadThread = false;

// Whole seconds since the system clock's epoch, with the fraction cut off, so events made within
// one second share the same value.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The counter alone keeps ids apart within a process, since many events can share one second. With
// createdAt 1700000000 and counter 7 the id is "1700000000_000007"; a counter above 999999 keeps
// all its digits and the id just grows longer.
std::string nextLocalId(std::int64_t createdAt) {
    static std::atomic<std::uint64_t> counter{0};
    return fmt::format("{}_{:06}", createdAt, counter.fetch_add(1));
}

void callBack(const std::optional<SnapCallback>& callback, const EventData& data, SnapUploadStatus status,
              std::optional<std::string> hubId) {
    // Two ways to have no callback: sendEvent leaves the optional unset, while sendSnap always
    // fills it, possibly with an empty function that must not be called.
    if (!callback || !*callback) return;
    SendSnapCallbackResult result;
    result.name = data.event->name();
    result.createdAt = data.event->created_at();
    result.localId = data.localId;
    result.hubId = std::move(hubId);
    // The payload is the event as it stands now. A snap's file ids are in it only if all its files
    // had arrived before the call, so the payload of a FILES_REJECTED result lacks them.
    data.event->SerializeToString(&result.eventPayload);
    result.status = status;
    try {
        (*callback)(std::move(result));
    } catch (const std::exception& e) {
        Logging::getInstance().logger.error("Snap callback failed: {}", e.what());
    } catch (...) {
        Logging::getInstance().logger.error("Snap callback failed with an unknown exception");
    }
}

void markUploadThread() {
    onUploadThread = true;
}

bool isUploadThread() {
    return onUploadThread;
}

}  // namespace events

using namespace events;

EventsManager::EventsManager(std::string apiKey, bool keepCachedData) : EventsManager(std::move(apiKey), keepCachedData, Options{}) {}

// An explicit argument wins over the environment: the base URL comes from the options, then the
// variable, then the default, and the key from the argument, then the variable. The container id
// stands in when no app id is set. The key may still be empty afterwards; then the worker ends at
// its first fetch and every send is refused.
EventsManager::EventsManager(std::string apiKey, bool keepCachedData, Options options) : impl(std::make_unique<Impl>()) {
    auto& log = Logging::getInstance().logger;
    const auto appId = getEnvAs<std::string>("ZOVAVADAZ_APP_ID", "", log, true);
    const auto containerId = getEnvAs<std::string>("ZOVAVADAZ_CONTAINER_ID", "", log, true);
    impl->sourceAppId = appId.empty() ? containerId : appId;
    impl->sourceAppIdentifier = getEnvAs<std::string>("ZOVAVADAZ_APP_IDENTIFIER", "", log, true);
    impl->baseUrl = !options.baseUrl.empty() ? options.baseUrl
                                             : getEnvAs<std::string>("TARVIK_HUB_EVENTS_BASE_URL", DEFAULT_EVENTS_URL, log, true);
    impl->apiKey = !apiKey.empty() ? std::move(apiKey) : getEnvAs<std::string>("TARVIK_HUB_API_KEY", "", log, true);
    impl->publishInterval = options.publishInterval;
    impl->retryBaseDelay = options.retryBaseDelay;
    impl->maxUploadAttempts = options.maxUploadAttempts;
    impl->cacheDir = options.cacheDir.empty() ? platform::getTavkCacheDir() / "events" : std::filesystem::path(options.cacheDir);
    // Before the worker starts, so it never restores what is being removed.
    if (!keepCachedData) impl->clearOwnCachedData(impl->cacheDir);
    // Started last, because run reads the settings above without a lock. From here on cacheDir may
    // only be touched under settingsMutex.
    impl->worker = std::thread([this] { impl->run(); });
}

// The order matters. The worker is joined first, so no new upload task can appear; then the
// running tasks are waited for, since they may still add events to eventsQueue; only then are the
// queues emptied into the cache. With caching off, whatever is still queued is discarded.
EventsManager::~EventsManager() {
    {
        // The flag is set under stopMutex so that a thread in waitOrStop cannot test it, find it
        // false and then fall asleep after the notification has already gone out.
        std::lock_guard<std::mutex> stopLock(impl->stopMutex);
        impl->stopRequested = true;
    }
    impl->stopSignal.notify_all();
    {
        // The empty locked block closes the same gap for waitForPendingUploads: a waiter is either
        // asleep already or will test its condition after stopRequested was set, so the
        // notification below cannot be lost.
        std::lock_guard<std::mutex> lock(impl->pendingStateMutex);
    }
    impl->uploadsFinishedSignal.notify_all();
    if (impl->worker.joinable()) impl->worker.join();
    auto& log = Logging::getInstance().logger;
    if (!impl->checkPendingUploadsFinished()) {
        log.warn(impl->cacheIfCannotSend ? "EventsManager stopped. Pending snaps and events are cached."
                                         : "EventsManager stopped. Pending snaps were discarded. To avoid data loss, use "
                                           "waitForPendingUploads() before destructing the EventsManager");
    }
    // Running batches end quickly now (transfers aborted, waits cut short) and take their
    // failure paths, which cache what they could not send.
    std::deque<std::future<void>> pending;
    {
        // The futures are moved out and waited for without the lock. A callback in a running task
        // may call waitForPendingUploads, which takes pendingMutex, and would hang if the
        // destructor held it here.
        std::lock_guard<std::mutex> lock(impl->pendingMutex);
        pending.swap(impl->pendingUploads);
    }
    for (auto& task : pending)
        if (task.valid()) task.wait();
    if (!impl->cacheIfCannotSend) return;
    SnapBatch snaps;
    {
        std::lock_guard<std::mutex> lock(impl->snapsMutex);
        snaps.swap(impl->snapsQueue);
    }
    if (!snaps.empty()) impl->cacheSnapData(snaps);
    std::deque<std::shared_ptr<EventData>> queued;
    {
        std::lock_guard<std::mutex> lock(impl->eventsMutex);
        queued.swap(impl->eventsQueue);
    }
    if (!queued.empty()) {
        const auto failed = impl->cacheEvents(std::move(queued));
        if (!failed.empty()) log.error("EventsManager stopped; {} events could not be cached and are lost", failed.size());
    }
}

// Only queues the event; the worker posts it in a later cycle. The returned local id identifies it
// until then, and nullopt means nothing was queued. No callbacks are set, so a later rejection by
// the service is not reported to the caller.
std::optional<std::string> EventsManager::sendEvent(const std::string& name, const std::vector<std::string>& tags,
                                                    const std::unordered_map<std::string, std::string>& extras,
                                                    const std::vector<std::string>& associateFiles) {
    auto& log = Logging::getInstance().logger;
    if (!impl->limitsFetched) {
        log.error("The configuration and limits have not been successfully fetched, event not sent");
        return std::nullopt;
    }
    auto event = impl->makeEvent(name, tags, extras, false);
    for (const auto& id : associateFiles) event->add_associate_files()->set_id(id);
    if (!validateEvent(*event)) {
        log.error("Failed to send event, validation failed");
        return std::nullopt;
    }
    auto data = std::make_shared<EventData>();
    data->localId = nextLocalId(event->created_at());
    data->event = std::move(event);
    std::lock_guard<std::mutex> lock(impl->eventsMutex);
    impl->eventsQueue.push_back(data);
    return data->localId;
}

// Checks the whole group before queueing, because the upload code uses the group and its files
// without testing for null. The group is shared, not copied, so changes the caller makes to it
// before the upload are uploaded too.
std::optional<std::string> EventsManager::sendSnap(const std::string& name, const std::shared_ptr<FileGroup>& fileGroup,
                                                   const std::vector<std::string>& tags,
                                                   const std::unordered_map<std::string, std::string>& extras,
                                                   const SnapCallback& successCallback, const SnapCallback& failureCallback) {
    auto& log = Logging::getInstance().logger;
    if (!impl->limitsFetched) {
        log.error("The configuration and limits have not been successfully fetched, snap not sent");
        return std::nullopt;
    }
    auto event = impl->makeEvent(name, tags, extras, true);
    if (!validateEvent(*event)) {
        log.error("Failed to send snap, validation failed");
        return std::nullopt;
    }
    const Limits limits = impl->currentLimits();
    // A null group counts as zero files and is refused below together with an empty one.
    const std::size_t count = fileGroup ? fileGroup->fileData.size() : 0;
    if (count > limits.filesPerGroupInAllocation) {
        log.error("Failed to send snap, the number of files in a file group {} exceeds {}", count, limits.filesPerGroupInAllocation);
        return std::nullopt;
    }
    if (count == 0) {
        log.error("Failed to send snap, the file group is empty");
        return std::nullopt;
    }
    for (const auto& file : fileGroup->fileData) {
        // A file of exactly the maximum size passes. A null entry is refused by the same test and
        // logged with an empty name. The limit is shown in whole kB, so 5242880 bytes reads as
        // 5120.
        if (!file || static_cast<std::uint64_t>(file->size) > limits.maxFileSizeBytes) {
            log.error(
                "Failed to send snap, file: {} is bigger than the current maximum file size limit: {} kB. To increase your "
                "maximum file size, contact support.",
                file ? file->fileName : std::string(), limits.maxFileSizeBytes / 1024);
            return std::nullopt;
        }
    }
    auto snap = std::make_shared<SnapData>();
    snap->eventData = std::make_shared<EventData>();
    snap->eventData->localId = nextLocalId(event->created_at());
    snap->eventData->event = std::move(event);
    snap->eventData->successCallback = successCallback;
    snap->eventData->failureCallback = failureCallback;
    snap->fileGroup = fileGroup;
    std::lock_guard<std::mutex> lock(impl->snapsMutex);
    impl->snapsQueue.push_back(snap);
    return snap->eventData->localId;
}

std::optional<std::string> EventsManager::sendSnap(const std::string& name, const std::optional<std::string>& fileName,
                                                   const std::shared_ptr<ImgFrame>& imgFrame,
                                                   const std::optional<std::shared_ptr<ImgDetections>>& imgDetections,
                                                   const std::vector<std::string>& tags,
                                                   const std::unordered_map<std::string, std::string>& extras,
                                                   const SnapCallback& successCallback, const SnapCallback& failureCallback) {
    // Builds a one-image group, with the detections beside the image if given, and passes it to
    // the overload above, so the same limits and checks apply.
    auto group = std::make_shared<FileGroup>();
    if (imgDetections)
        group->addImageDetectionsPair(fileName.value_or("ImageDetection"), imgFrame, *imgDetections);
    else
        group->addFile(fileName.value_or("Image"), imgFrame);
    return sendSnap(name, group, tags, extras, successCallback, failureCallback);
}

void EventsManager::setCacheDir(const std::string& cacheDir) {
    // A path cannot be swapped atomically, so it is guarded here and readers take a copy through
    // currentCacheDir.
    std::lock_guard<std::mutex> lock(impl->settingsMutex);
    impl->cacheDir = cacheDir;
}

void EventsManager::setCacheIfCannotSend(bool cacheIfCannotSend) {
    impl->cacheIfCannotSend = cacheIfCannotSend;
}

void EventsManager::setLogResponse(bool logResponse) {
    impl->logResponse = logResponse;
}

void EventsManager::setVerifySsl(bool verifySsl) {
    // Read when a request is built, so a request already being sent or retried keeps the earlier
    // setting.
    impl->verifySsl = verifySsl;
}

// Blocks until the worker reports that nothing is pending, the connection is lost, the manager
// stops or the time runs out; a timeout of 0 sets no time limit. The worker looks once per cycle,
// so the wait can outlast the last upload by about one publishInterval.
bool EventsManager::waitForPendingUploads(std::uint64_t timeoutMs) {
    const bool finished = impl->checkPendingUploadsFinished();
    // On the worker or an upload task the wait would wait for the caller itself.
    if (isUploadThread()) return finished;
    std::unique_lock<std::mutex> lock(impl->pendingStateMutex);
    // Overwrites a true left by an earlier wait, which would otherwise end this one at once.
    impl->uploadsFinished = finished;
    if (finished) return true;
    impl->waitingForUploads = true;
    auto done = [this] { return impl->uploadsFinished || !impl->connected || impl->stopRequested; };
    if (timeoutMs > 0)
        impl->uploadsFinishedSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    else
        impl->uploadsFinishedSignal.wait(lock, done);
    if (!impl->uploadsFinished && !impl->connected)
        Logging::getInstance().logger.warn(
            "waitForPendingUploads() exited because connection was lost before pending uploads were finished");
    impl->waitingForUploads = false;
    // Released before the check, which takes the three queue mutexes, so pendingStateMutex is not
    // held together with them. The fresh check also means that a timeout or a lost connection
    // still returns true if everything has been sent by now.
    lock.unlock();
    return impl->checkPendingUploadsFinished();
}

std::shared_ptr<proto::event::Event> EventsManager::Impl::makeEvent(const std::string& name, const std::vector<std::string>& tags,
                                                                   const std::unordered_map<std::string, std::string>& extras,
                                                                   bool snap) const {
    auto event = std::make_shared<proto::event::Event>();
    event->set_created_at(nowSeconds());
    event->set_name(name);
    if (snap) event->add_tags("snap");
    for (const auto& tag : tags) event->add_tags(tag);
    for (const auto& [key, value] : extras) (*event->mutable_extras())[key] = value;
    event->set_source_serial_number(sourceSerialNumber);
    event->set_source_app_id(sourceAppId);
    event->set_source_app_identifier(sourceAppIdentifier);
    return event;
}

Limits EventsManager::Impl::currentLimits() const {
    std::lock_guard<std::mutex> lock(limitsMutex);
    return limits;
}

std::filesystem::path EventsManager::Impl::currentCacheDir() const {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return cacheDir;
}

bool EventsManager::Impl::waitOrStop(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(stopMutex);
    // A zero or negative delay skips the wait and just reports whether the manager has stopped.
    // The condition also guards against spurious wake-ups.
    if (delay.count() > 0) stopSignal.wait_for(lock, delay, [this] { return stopRequested.load(); });
    return !stopRequested;
}

bool EventsManager::Impl::checkPendingUploadsFinished() {
    // All three are held at once so that a snap on its way from one queue to the next cannot be
    // missed. scoped_lock takes them without deadlock whatever order other code uses.
    std::scoped_lock lock(snapsMutex, pendingMutex, eventsMutex);
    if (!snapsQueue.empty()) return false;
    for (auto& task : pendingUploads)
        if (task.valid() && task.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    return eventsQueue.empty();
}

// Body of the worker thread. The first fetch retries until it succeeds, the manager stops or the
// key turns out to be missing; in the last two cases the thread ends without a cycle. Later cycles
// fetch once, and a failed refresh keeps the previous limits and clears connected.
void EventsManager::Impl::run() {
    markUploadThread();
    auto& log = Logging::getInstance().logger;
    limitsFetched = fetchConfigurationLimits(true);
    if (stopRequested) return;
    while (limitsFetched) {
        try {
            connected = fetchConfigurationLimits(false);
            const Limits now = currentLimits();
            if (now.remainingStorageBytes <= lowStorageThreshold)
                log.warn("Current remaining storage is running low: {} MB", now.remainingStorageBytes / (1024 * 1024));
            if (connected) uploadCachedSnaps();
            {
                // Both mutexes are held until the new task is in pendingUploads; otherwise
                // checkPendingUploadsFinished could see the snaps in neither place and report that
                // all is done.
                std::scoped_lock lock(snapsMutex, pendingMutex);
                SnapBatch batch;
                // One batch per cycle: with 25 snaps queued and groupsPerAllocation at 10, three
                // cycles take 10, 10 and 5.
                while (!snapsQueue.empty() && batch.size() < now.groupsPerAllocation) {
                    batch.push_back(std::move(snapsQueue.front()));
                    snapsQueue.pop_front();
                }
                if (!batch.empty())
                    pendingUploads.push_back(std::async(std::launch::async, [this, batch = std::move(batch)]() mutable {
                        markUploadThread();
                        try {
                            uploadFileBatch(std::move(batch));
                        } catch (const std::exception& e) {
                            Logging::getInstance().logger.error("Snap batch upload failed: {}", e.what());
                        }
                    }));
            }
            {
                std::lock_guard<std::mutex> lock(pendingMutex);
                for (auto it = pendingUploads.begin(); it != pendingUploads.end();) {
                    // Only finished futures are erased. Destroying a future from std::async waits
                    // for its task, so dropping a running one would stall the worker while it
                    // holds pendingMutex.
                    if (it->wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                        it = pendingUploads.erase(it);
                    else
                        ++it;
                }
            }
            uploadEventBatch();
        } catch (const std::exception& e) {
            // A cache or service failure ends this cycle, never the process.
            log.error("Events worker cycle failed: {}", e.what());
        }
        if (waitingForUploads) {
            // Computed before pendingStateMutex is taken, as the check needs the queue mutexes. It
            // is done only while someone waits.
            const bool finished = checkPendingUploadsFinished();
            {
                std::lock_guard<std::mutex> lock(pendingStateMutex);
                uploadsFinished = finished;
            }
            if (finished || !connected) uploadsFinishedSignal.notify_all();
        }
        // Reached after a failed cycle too, so repeated failures are spaced by publishInterval
        // instead of spinning.
        if (!waitOrStop(publishInterval)) return;
    }
}

}  // namespace tavk::utility
