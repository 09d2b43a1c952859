#pragma once

#include "tavk/utility/Export.hpp"
// The client of the events service: events and snaps (an event with files) are validated,
// queued and uploaded by one worker thread and its tasks; what cannot be sent is kept in an
// offline cache on disk until the service is back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavk/utility/FileGroup.hpp"

namespace tavk::utility {

/// How a snap's upload ended.
enum class SnapUploadStatus : std::int32_t {
    UPLOADED = 0,              ///< the event and its files reached the service
    PREPARE_FAILED = 1,        ///< the service did not prepare the file upload
    FILES_REJECTED = 2,        ///< the service refused the files
    FILE_TRANSFER_FAILED = 3,  ///< sending a file failed
    EVENT_BUFFER_FULL = 4,     ///< the queue was full; the snap was dropped
    EVENT_DECLINED = 5,        ///< the service refused the event
};

/// What a snap's callback is told.
struct TAVK_API SendSnapCallbackResult {
    SendSnapCallbackResult() = default;
    /// Member-wise move.
    SendSnapCallbackResult(SendSnapCallbackResult&&) noexcept = default;
    /// Member-wise move.
    SendSnapCallbackResult& operator=(SendSnapCallbackResult&&) noexcept = default;
    /// Member-wise copy.
    SendSnapCallbackResult(const SendSnapCallbackResult&) = default;
    /// Member-wise copy.
    SendSnapCallbackResult& operator=(const SendSnapCallbackResult&) = default;
    ~SendSnapCallbackResult() = default;

    std::string name;            ///< the snap's name
    std::int64_t createdAt = 0;  ///< when it was queued, seconds since the epoch
    std::string localId;         ///< the id sendSnap returned
    /// The service's id of the event; only with UPLOADED.
    std::optional<std::string> hubId;
    /// The protobuf serialization of the snap's event at the time of the call.
    std::string eventPayload;
    SnapUploadStatus status = SnapUploadStatus::UPLOADED;  ///< the outcome
};

/// Told the outcome of one snap, on one of the manager's threads.
using SnapCallback = std::function<void(SendSnapCallbackResult)>;

/// Sends events and snaps (events with files) to the events service: queued, uploaded in the
/// background by a worker, retried, and cached on disk when they cannot be sent.
class TAVK_API EventsManager {
public:
    /// Settings that must hold before the worker's first request. The defaults are the
    /// service's; the timings are shortened by tests only.
    struct Options {
        /// Address of the events service; empty: TARVIK_HUB_EVENTS_BASE_URL.
        std::string baseUrl;
        /// Empty: the library cache directory joined with "events".
        std::string cacheDir;
        /// Period of the worker's cycles.
        std::chrono::milliseconds publishInterval{30000};
        /// Factor of the retry delays: attempt n waits retryBaseDelay x 2^n.
        std::chrono::milliseconds retryBaseDelay{100};
        int maxUploadAttempts = 10;  ///< attempts per upload before it counts as failed
    };

    struct EventData;
    struct SnapData;

    /// An empty `apiKey` takes TARVIK_HUB_API_KEY. With `keepCachedData` false the manager's own
    /// cached items ("event_*" and "snap_*" folders) in the cache folder are removed first.
    explicit EventsManager(std::string apiKey = "", bool keepCachedData = true);
    /// The same with explicit settings.
    EventsManager(std::string apiKey, bool keepCachedData, Options options);
    /// Stops the worker and every upload; with caching on, what is still queued is cached.
    ~EventsManager();
    EventsManager(const EventsManager&) = delete;
    EventsManager& operator=(const EventsManager&) = delete;

    /// Queues an event; returns its local id, or nothing when it is refused (logged).
    std::optional<std::string> sendEvent(const std::string& name, const std::vector<std::string>& tags = {},
                                         const std::unordered_map<std::string, std::string>& extras = {},
                                         const std::vector<std::string>& associateFiles = {});

    /// Queues a snap; its callbacks report the outcome, on the manager's threads.
    std::optional<std::string> sendSnap(const std::string& name, const std::shared_ptr<FileGroup>& fileGroup,
                                        const std::vector<std::string>& tags = {},
                                        const std::unordered_map<std::string, std::string>& extras = {},
                                        const SnapCallback& successCallback = {}, const SnapCallback& failureCallback = {});

    /// A snap of one frame and, when given, its detections.
    std::optional<std::string> sendSnap(const std::string& name, const std::optional<std::string>& fileName,
                                        const std::shared_ptr<ImgFrame>& imgFrame,
                                        const std::optional<std::shared_ptr<ImgDetections>>& imgDetections = std::nullopt,
                                        const std::vector<std::string>& tags = {},
                                        const std::unordered_map<std::string, std::string>& extras = {},
                                        const SnapCallback& successCallback = {}, const SnapCallback& failureCallback = {});

    /// Where unsent items are cached.
    void setCacheDir(const std::string& cacheDir);
    /// Whether items that cannot be sent are cached to disk (else dropped).
    void setCacheIfCannotSend(bool cacheIfCannotSend);
    /// Logs the service's answers (info level).
    void setLogResponse(bool logResponse);
    /// Whether the service's TLS certificate is checked.
    void setVerifySsl(bool verifySsl);

    /// Waits until nothing is queued or uploading (true), the connection is lost, the manager
    /// stops or `timeoutMs` passes (0: no limit).
    bool waitForPendingUploads(std::uint64_t timeoutMs = 0);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::utility
