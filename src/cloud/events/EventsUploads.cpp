/*
 * Carries out the HTTP exchanges of the events manager: fetching limits, uploading the files of
 * snaps and posting events. uploadFileBatch announces a batch and gets an answer per group, then
 * starts a task per accepted group; uploadGroup starts a task per file, and uploadFile sends the
 * bytes. When all files of a group have arrived, its event joins eventsQueue, from which
 * uploadEventBatch posts it. Answers are matched to what was sent by position, so order must be
 * kept throughout. Snaps that fail on the way go to the cache or are dropped, and stopRequested
 * cancels requests and ends the waits between attempts.
 */
#include <strings.h>

#include <cmath>
#include <future>
#include <sstream>

#include "cloud/events/EventsManagerImpl.hpp"

namespace tavk::utility {

using namespace events;

namespace {

const char* const MISSING_KEY =
    "Missing API Key, please set TARVIK_HUB_API_KEY environment variable or set the key when creating the EventsManager";

// The service may send a number this build's enum does not have, for which there is no name to
// look up. Such a value, say 99, is logged as "UNKNOWN_REASON_99".
std::string groupRejectionReason(proto::event::RejectedFileGroupReason reason) {
    if (proto::event::RejectedFileGroupReason_IsValid(reason)) return proto::event::RejectedFileGroupReason_Name(reason);
    return "UNKNOWN_REASON_" + std::to_string(static_cast<int>(reason));
}

// libcurl's verbose lines at debug level; the key of an "Authorization" header never reaches the log.
void logCurlDebug(int kind, const std::string& text) {
    auto& log = Logging::getInstance().logger;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Kinds other than these three fall through and are not logged.
    if (kind == 0) {
        log.debug("libcurl debug: TEXT: {}", line);
    } else if (kind == 1) {
        log.debug("libcurl debug: HEADER_IN: {}", line);
    } else if (kind == 2) {
        // Outgoing headers arrive as one block, so it is split into lines and each is tested by
        // itself. The comparison ignores case, as header names do: "authorization: Bearer x" is
        // also replaced.
        std::istringstream in(line);
        std::string masked;
        for (std::string header; std::getline(in, header);) {
            if (!masked.empty()) masked += '\n';
            const bool secret = header.size() >= 14 && strncasecmp(header.c_str(), "Authorization:", 14) == 0;
            masked += secret ? "Authorization: [hidden]" : header;
        }
        log.debug("libcurl debug: HEADER_OUT: {}", masked);
    }
}

// Runs the body on its own thread, marked as the manager's. The launch policy is explicit because
// a deferred task would run only inside the caller's get(), one after another. The caller must
// keep the returned future: destroying it waits for the task to end.
template <typename T>
auto startTask(T&& body) {
    return std::async(std::launch::async, [body = std::forward<T>(body)]() mutable {
        markUploadThread();
        return body();
    });
}

}  // namespace

// Exponential backoff with the factor cut to a whole number. With a base delay of 100 ms and a
// backoff base of 2, attempt 1 waits 200 ms, attempt 2 waits 400 ms and attempt 10 waits 102400
// ms.
std::chrono::milliseconds EventsManager::Impl::retryDelay(int attempt) const {
    const auto factor = static_cast<std::int64_t>(std::trunc(std::pow(static_cast<double>(retryBackoffBase), attempt)));
    return retryBaseDelay * factor;
}

// Common part of requests to the service itself, with the key as bearer token. The request holds a
// pointer to stopRequested, so it must not outlive the Impl; the destructor ensures this by
// joining the worker and waiting for the tasks.
http::Request EventsManager::Impl::serviceRequest(http::Method method, const std::string& path) const {
    http::Request request;
    request.method = method;
    request.url = baseUrl + path;
    request.headers.emplace_back("Authorization", "Bearer " + apiKey);
    request.cancel = &stopRequested;
    request.verifyPeer = verifySsl;
    return request;
}

// Replaces the limits from one good answer and returns true; on any failure the old limits stay.
// With retry set it keeps trying with growing delays and returns false only for a missing key or a
// stop, so the worker can block here for long. Without it a single failure returns false.
bool EventsManager::Impl::fetchConfigurationLimits(bool retry) {
    auto& log = Logging::getInstance().logger;
    log.info("Fetching configuration limits");
    if (apiKey.empty()) {
        log.warn(MISSING_KEY);
        return false;
    }
    if (stopRequested) return false;
    auto request = serviceRequest(http::Method::Get, "/v2/api-usage");
    request.debug = logCurlDebug;
    for (int attempt = 0;;) {
        const auto response = http::send(request);
        if (response.transportFailed()) log.error("cpr response error - {}: {}", response.error, response.errorMessage);
        // A 200 whose transfer failed counts as a failure, since its body may be incomplete.
        if (response.status == 200 && !response.transportFailed()) {
            proto::event::ApiUsage usage;
            if (usage.ParseFromString(response.body)) {
                log.info("Configuration limits fetched successfully");
                if (logResponse) log.info("ApiUsage response: \n{}", usage.DebugString());
                // Held over all the assignments, so currentLimits never copies a mixture of old
                // and new values.
                std::lock_guard<std::mutex> lock(limitsMutex);
                limits.maxFileSizeBytes = usage.files().max_file_size_bytes();
                limits.remainingStorageBytes = usage.files().remaining_storage_bytes();
                limits.bytesPerHourRate = usage.files().bytes_per_hour_rate();
                limits.uploadsPerHourRate = usage.files().uploads_per_hour_rate();
                limits.groupsPerAllocation = usage.files().groups_per_allocation();
                limits.filesPerGroupInAllocation = usage.files().files_per_group_in_allocation();
                limits.eventsPerHourRate = usage.events().events_per_hour_rate();
                limits.snapsPerHourRate = usage.events().snaps_per_hour_rate();
                limits.eventsPerRequest = usage.events().events_per_request();
                return true;
            }
            // Limits of 0 would refuse every snap for good: a damaged answer is a failed fetch.
            log.error("Failed to parse the configuration limits answer");
        } else {
            log.error("Failed to fetch configuration limits, status code: {}", response.status);
        }
        if (!retry) return false;
        // Counted before the delay is computed, so the first pause is retryDelay(1), not
        // retryDelay(0).
        ++attempt;
        log.info("Retrying to fetch configuration limits, (attempt {} in {} ms)", attempt, retryDelay(attempt).count());
        if (!waitOrStop(retryDelay(attempt))) return false;
    }
}

// Sends one request with the oldest queued events. They stay in eventsQueue until answered, so a
// failed request loses nothing and they go out again next cycle. The worker is the only caller and
// other threads only append, which keeps the sent events at the front meanwhile.
void EventsManager::Impl::uploadEventBatch() {
    auto& log = Logging::getInstance().logger;
    if (connected) uploadCachedEvents();
    proto::event::BatchUploadEvents batch;
    std::vector<std::shared_ptr<EventData>> sent;
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        if (eventsQueue.empty()) return;
        if (apiKey.empty()) {
            log.warn(MISSING_KEY);
            return;
        }
        // With 120 events queued and eventsPerRequest at 50, this call sends 50 and leaves 70 for
        // later cycles. A limit of 0 selects none, and the function returns before building a
        // request.
        const std::size_t count = std::min<std::size_t>(currentLimits().eventsPerRequest, eventsQueue.size());
        for (std::size_t i = 0; i < count; ++i) {
            sent.push_back(eventsQueue[i]);
            *batch.add_events() = *eventsQueue[i]->event;
        }
    }
    if (sent.empty()) return;
    // eventsMutex is free during the exchange, so sendEvent and finishing uploads do not have to
    // wait for the network.
    auto request = serviceRequest(http::Method::Post, "/v2/events");
    if (!batch.SerializeToString(&request.body)) {
        log.error("Failed to serialize the event batch");
        return;
    }
    const auto response = http::send(request);
    proto::event::BatchUploadEventsResult result;
    const bool answered = response.status == 200 && !response.transportFailed();
    if (answered && result.ParseFromString(response.body)) {
        log.info("Event sent successfully");
        if (logResponse) log.info("BatchUploadEvents response: \n{}", result.DebugString());
        // Collects the outcomes under the lock so that the callbacks can run after it is released.
        struct Call {
            std::shared_ptr<EventData> data;
            bool accepted;
            std::string hubId;
        };
        std::vector<Call> calls;
        {
            std::lock_guard<std::mutex> lock(eventsMutex);
            // Results beyond what was sent are ignored; matched by position.
            const auto answeredCount = std::min<std::size_t>(static_cast<std::size_t>(result.events_size()), sent.size());
            // Only answered events leave the queue: with 50 sent and 48 results, the last 2 stay
            // at the front and are sent again. Comparing pointers makes sure the event removed is
            // the one that was answered.
            for (std::size_t i = 0; i < answeredCount; ++i) {
                const auto& r = result.events(static_cast<int>(i));
                if (r.has_accepted())
                    calls.push_back({sent[i], true, r.accepted().id()});
                else if (r.has_rejected())
                    calls.push_back({sent[i], false, {}});
                if (!eventsQueue.empty() && eventsQueue.front() == sent[i]) eventsQueue.pop_front();
            }
        }
        // After the lock: a callback may send again.
        for (auto& call : calls) {
            if (call.accepted)
                callBack(call.data->successCallback, *call.data, SnapUploadStatus::UPLOADED, call.hubId);
            else
                callBack(call.data->failureCallback, *call.data, SnapUploadStatus::EVENT_DECLINED);
        }
        return;
    }
    if (answered) log.error("Failed to parse the event batch answer");
    if (response.transportFailed()) log.error("cpr response error - {}: {}", response.error, response.errorMessage);
    log.error("Failed to send event, status code: {}", response.status);
    std::deque<std::shared_ptr<EventData>> overflow;
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        // Below the limit the events simply wait for the next cycle. At 300 the whole queue is
        // taken, including events that were not part of this request.
        if (eventsQueue.size() < EVENT_BUFFER_LIMIT) return;
        overflow.swap(eventsQueue);
    }
    // Runs without eventsMutex, since a callback may call sendEvent. It reports the full buffer
    // whether or not the events are then cached.
    for (const auto& data : overflow) callBack(data->failureCallback, *data, SnapUploadStatus::EVENT_BUFFER_FULL);
    if (!cacheIfCannotSend) {
        log.warn("EventBuffer is full and caching is not enabled, dropping events");
        return;
    }
    auto failed = cacheEvents(std::move(overflow));
    if (failed.empty()) return;
    // What could not be written stays queued, ahead of what came meanwhile.
    std::lock_guard<std::mutex> lock(eventsMutex);
    eventsQueue.insert(eventsQueue.begin(), failed.begin(), failed.end());
}

// The setting is read at the moment of failure, so changing it also affects batches that are
// already being uploaded.
void EventsManager::Impl::cacheOrDropSnaps(const SnapBatch& batch) {
    if (batch.empty()) return;
    if (cacheIfCannotSend)
        cacheSnapData(batch);
    else
        Logging::getInstance().logger.warn("Caching is not enabled, dropping snapBatch");
}

// Runs in its own task and owns the batch. It announces all groups in one request, retries that
// until it is accepted, uploads the accepted groups in parallel and waits for all of them. Each
// snap ends as uploaded, rejected or failed, and only the failed and unanswered ones are passed on
// to be cached or dropped.
void EventsManager::Impl::uploadFileBatch(SnapBatch batch) {
    auto& log = Logging::getInstance().logger;
    if (batch.empty()) return;
    if (apiKey.empty()) {
        log.warn(MISSING_KEY);
        cacheOrDropSnaps(batch);
        return;
    }
    proto::event::BatchPrepareFileUpload prepare;
    // Groups are added in batch order, and so are the files within a group. The answer is read
    // back by index, so skipping an entry here would pair later files with the wrong upload URLs.
    for (const auto& snap : batch) {
        auto* group = prepare.add_groups();
        for (const auto& file : snap->fileGroup->fileData) {
            auto* entry = group->add_files();
            entry->set_checksum(file->checksum);
            entry->set_mime_type(file->mimeType);
            entry->set_size(file->size);
            entry->set_filename(file->fileName);
            entry->set_classification(file->classification);
        }
    }
    auto request = serviceRequest(http::Method::Post, "/v2/files/prepare-batch");
    prepare.SerializeToString(&request.body);
    proto::event::BatchFileUploadResult prepared;
    bool ready = false;
    // Reusing the message between attempts is fine, because ParseFromString clears it first. A
    // stop ends the loop with ready still false.
    for (int attempt = 0; !stopRequested;) {
        const auto response = http::send(request);
        const bool ok = (response.status == 200 || response.status == 201) && !response.transportFailed();
        if (ok && prepared.ParseFromString(response.body)) {
            ready = true;
            break;
        }
        if (ok) log.error("Failed to parse the file batch answer");
        log.error("Failed to prepare a batch of file groups, status code: {}", response.status);
        ++attempt;
        log.info("Retrying to prepare a batch of file groups (attempt {} in {} ms)", attempt, retryDelay(attempt).count());
        if (!waitOrStop(retryDelay(attempt))) break;
        // With maxUploadAttempts at 3 the request is sent three times; then every snap gets
        // PREPARE_FAILED and the batch goes to the cache or is dropped.
        if (attempt >= maxUploadAttempts) {
            for (const auto& snap : batch)
                callBack(snap->eventData->failureCallback, *snap->eventData, SnapUploadStatus::PREPARE_FAILED);
            cacheOrDropSnaps(batch);
            return;
        }
    }
    // No failure callback is made on this path.
    if (!ready) {
        // Stopped before the service took the batch: nothing of it was sent.
        cacheOrDropSnaps(batch);
        return;
    }
    log.info("Batch of file groups has been successfully prepared");
    if (logResponse) log.info("BatchFileUploadResult response: \n{}", prepared.DebugString());

    std::vector<std::pair<std::shared_ptr<SnapData>, std::future<GroupOutcome>>> tasks;
    SnapBatch unsent;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto& snap = batch[i];
        // Snaps without an answer were never started, so they are kept as if their transfer had
        // failed, but without a callback.
        if (i >= static_cast<std::size_t>(prepared.groups_size())) {
            unsent.push_back(snap);
            continue;
        }
        const auto& group = prepared.groups(static_cast<int>(i));
        // The service's refusal is final: the callback is told and the snap is not cached, since
        // it would not be tried again.
        if (group.has_rejected()) {
            log.error("A group has been rejected because of {}", groupRejectionReason(group.rejected().reason()));
            callBack(snap->eventData->failureCallback, *snap->eventData, SnapUploadStatus::FILES_REJECTED);
            continue;
        }
        // The lambda copies the shared pointer and the group's answer, so the task does not depend
        // on this loop's references.
        tasks.emplace_back(snap, startTask([this, snap, group] { return uploadGroup(snap, group); }));
    }
    if (!unsent.empty()) log.warn("The service answered {} of {} file groups; the others are kept", prepared.groups_size(), batch.size());
    SnapBatch failed = unsent;
    for (auto& [snap, task] : tasks) {
        // Starts as TransferFailed because get() rethrows what the task threw; after an exception
        // the snap is then kept instead of lost.
        GroupOutcome outcome = GroupOutcome::TransferFailed;
        try {
            outcome = task.get();
        } catch (const std::exception& e) {
            log.error("Snap group upload failed: {}", e.what());
        }
        if (outcome == GroupOutcome::TransferFailed) failed.push_back(snap);
    }
    // Compares with unsent so that the message appears only for real transfer failures. For 4
    // snaps with 3 answers, one uploaded, one rejected and one failed, failed holds 2 and unsent
    // 1.
    if (failed.size() > unsent.size()) log.info("Failed to upload all of the groups in the given batch");
    // Only what failed on the way is kept: uploaded and rejected snaps are done.
    cacheOrDropSnaps(failed);
}

// Uploads the files of one group in parallel and treats them as a unit: the event is queued only
// if every file arrived. One refused or unanswered file rejects the whole group, and one failed
// transfer fails it. The failure callback is made here, so the caller must not repeat it.
GroupOutcome EventsManager::Impl::uploadGroup(const std::shared_ptr<SnapData>& snap,
                                              const proto::event::FileUploadGroupResult& groupResult) {
    auto& log = Logging::getInstance().logger;
    const auto& files = snap->fileGroup->fileData;
    std::vector<std::future<bool>> tasks;
    std::vector<std::string> ids;
    // Used on rejection, when uploads of earlier files may already be running, so the callback
    // comes only after they have ended.
    auto waitAll = [&tasks] {
        for (auto& task : tasks)
            if (task.valid()) task.wait();
    };
    const auto answered = std::min<std::size_t>(static_cast<std::size_t>(groupResult.files_size()), files.size());
    bool rejected = answered < files.size();
    if (rejected) log.error("The service answered {} of the {} files of a group", groupResult.files_size(), files.size());
    // Stops at the first file that was not accepted. If the third of five is refused, two uploads
    // are already under way and the last two are not started.
    for (std::size_t i = 0; i < answered && !rejected; ++i) {
        const auto& result = groupResult.files(static_cast<int>(i));
        if (!result.has_accepted()) {
            rejected = true;
            break;
        }
        ids.push_back(result.accepted().id());
        const auto file = files[i];
        const std::string url = result.accepted().upload_url();
        tasks.push_back(startTask([this, file, url] { return uploadFile(file, url); }));
    }
    if (rejected) {
        waitAll();
        callBack(snap->eventData->failureCallback, *snap->eventData, SnapUploadStatus::FILES_REJECTED);
        return GroupOutcome::Rejected;
    }
    bool allUploaded = true;
    // Goes through every task even after a failure, so no transfer is still running when the
    // outcome is reported.
    for (auto& task : tasks) {
        try {
            if (!task.get()) allUploaded = false;
        } catch (const std::exception& e) {
            log.error("File upload failed: {}", e.what());
            allUploaded = false;
        }
    }
    if (!allUploaded) {
        log.info("Failed to upload all of the files in the given group");
        callBack(snap->eventData->failureCallback, *snap->eventData, SnapUploadStatus::FILE_TRANSFER_FAILED);
        return GroupOutcome::TransferFailed;
    }
    // The event names its files only once all arrived, so a retried snap starts clean.
    for (const auto& id : ids) snap->eventData->event->add_associate_files()->set_id(id);
    // The ids are added before the push, because the worker may read the event as soon as it is
    // queued. The success callback is not due yet: uploadEventBatch makes it when the service
    // accepts the event.
    std::lock_guard<std::mutex> lock(eventsMutex);
    eventsQueue.push_back(snap->eventData);
    return GroupOutcome::Uploaded;
}

// Sends the file's bytes to the URL the service handed out. The request is built here and not by
// serviceRequest, so the API key is not sent along. It returns true once the file is accepted, and
// false both when the attempts run out and when the manager stops; uploadGroup treats the two
// alike.
bool EventsManager::Impl::uploadFile(const std::shared_ptr<FileData>& file, const std::string& uploadUrl) {
    auto& log = Logging::getInstance().logger;
    log.info("Uploading file {} to: {}", file->fileName, uploadUrl);
    http::Request request;
    request.method = http::Method::Put;
    request.url = uploadUrl;
    request.headers.emplace_back("Content-Type", file->mimeType);
    // Copied once and reused for all attempts, which therefore send the same bytes.
    request.body = file->data;
    request.cancel = &stopRequested;
    request.verifyPeer = verifySsl;
    // Counts from 1, so the pause after the first failure is retryDelay(1), the same as in the
    // other retry loops.
    for (int attempt = 1; !stopRequested; ++attempt) {
        const auto response = http::send(request);
        if ((response.status == 200 || response.status == 201) && !response.transportFailed()) return true;
        log.error("Failed to upload file {}, status code: {}", file->fileName, response.status);
        if (logResponse) log.info("Response {}", response.body);
        log.info("Retrying upload of file {}, (attempt {}/{}) in {} ms", file->fileName, attempt, maxUploadAttempts,
                 retryDelay(attempt).count());
        if (!waitOrStop(retryDelay(attempt))) break;
        if (attempt >= maxUploadAttempts) break;
    }
    return false;
}

}  // namespace tavk::utility
