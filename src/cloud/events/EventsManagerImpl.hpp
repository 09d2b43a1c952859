#pragma once

#include "utility/InternalApi.hpp"
// The state of an EventsManager, shared by its worker cycle, the uploads and the offline cache.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Event.pb.h"
#include "cloud/http/HttpClient.hpp"
#include "tavk/utility/EventsManager.hpp"

namespace tavk::utility {

struct TAVK_INTERNAL_API EventsManager::EventData {
    std::string localId;
    std::shared_ptr<proto::event::Event> event;
    std::optional<SnapCallback> successCallback;
    std::optional<SnapCallback> failureCallback;
};

struct TAVK_INTERNAL_API EventsManager::SnapData {
    std::shared_ptr<EventData> eventData;
    std::shared_ptr<FileGroup> fileGroup;
};

namespace events {

using EventData = EventsManager::EventData;
using SnapData = EventsManager::SnapData;
using SnapBatch = std::deque<std::shared_ptr<SnapData>>;

/// A failed send of this many queued events hands them to the failure path.
inline constexpr std::size_t EVENT_BUFFER_LIMIT = 300;

/// The service's limits, all replaced by each successful fetch.
struct TAVK_INTERNAL_API Limits {
    std::uint64_t maxFileSizeBytes = 0;
    std::uint64_t remainingStorageBytes = 0;
    std::uint64_t bytesPerHourRate = 0;
    std::uint32_t uploadsPerHourRate = 0;
    std::uint32_t groupsPerAllocation = 0;
    std::uint32_t filesPerGroupInAllocation = 0;
    std::uint32_t eventsPerHourRate = 0;
    std::uint32_t snapsPerHourRate = 0;
    std::uint32_t eventsPerRequest = 0;
};

/// How a snap's file group ended.
enum class GroupOutcome { Uploaded, Rejected, TransferFailed };

/// Calls a callback if it is present, never letting its exception reach the manager's threads.
TAVK_INTERNAL_API void callBack(const std::optional<SnapCallback>& callback, const EventData& data, SnapUploadStatus status,
              std::optional<std::string> hubId = std::nullopt);

TAVK_INTERNAL_API bool validateEvent(const proto::event::Event& event);

/// Marks the calling thread as one of the manager's own (worker or upload task).
TAVK_INTERNAL_API void markUploadThread();
TAVK_INTERNAL_API bool isUploadThread();

/// "<created_at>_<counter>", the counter process-wide and padded to six digits.
TAVK_INTERNAL_API std::string nextLocalId(std::int64_t createdAt);

}  // namespace events

struct TAVK_INTERNAL_API EventsManager::Impl {
    // Settings fixed at construction.
    std::string apiKey;
    std::string baseUrl;
    std::string sourceAppId;
    std::string sourceAppIdentifier;
    std::string sourceSerialNumber;
    std::chrono::milliseconds publishInterval{30000};
    std::chrono::milliseconds retryBaseDelay{100};
    float retryBackoffBase = 2.0F;
    int maxUploadAttempts = 10;
    std::uint64_t lowStorageThreshold = 50ull * 1024 * 1024;

    // Settings an application may change while the manager runs.
    std::atomic<bool> logResponse{false};
    std::atomic<bool> verifySsl{true};
    std::atomic<bool> cacheIfCannotSend{false};
    mutable std::mutex settingsMutex;
    std::filesystem::path cacheDir;

    std::mutex eventsMutex;
    std::mutex snapsMutex;
    std::mutex pendingMutex;
    std::mutex stopMutex;
    std::mutex pendingStateMutex;
    // Cache writers and the restore scan never see each other's half-made items.
    std::mutex cacheMutex;
    mutable std::mutex limitsMutex;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> limitsFetched{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> waitingForUploads{false};
    std::atomic<bool> uploadsFinished{false};
    std::condition_variable stopSignal;
    std::condition_variable uploadsFinishedSignal;

    std::deque<std::shared_ptr<events::EventData>> eventsQueue;
    events::SnapBatch snapsQueue;
    std::deque<std::future<void>> pendingUploads;
    events::Limits limits;
    // Damaged cached items already reported, so each is logged once.
    std::vector<std::filesystem::path> reportedDamaged;

    std::thread worker;

    /// An event stamped now, with the source fields; a snap's has the "snap" tag first.
    std::shared_ptr<proto::event::Event> makeEvent(const std::string& name, const std::vector<std::string>& tags,
                                                   const std::unordered_map<std::string, std::string>& extras, bool snap) const;
    events::Limits currentLimits() const;
    std::filesystem::path currentCacheDir() const;

    /// Waits `delay` or until the manager stops; false when it stopped.
    bool waitOrStop(std::chrono::milliseconds delay);
    std::chrono::milliseconds retryDelay(int attempt) const;
    http::Request serviceRequest(http::Method method, const std::string& path) const;

    void run();
    bool checkPendingUploadsFinished();

    // Exchanges with the service.
    bool fetchConfigurationLimits(bool retry);
    void uploadEventBatch();
    void uploadFileBatch(events::SnapBatch batch);
    events::GroupOutcome uploadGroup(const std::shared_ptr<events::SnapData>& snap,
                                     const proto::event::FileUploadGroupResult& groupResult);
    bool uploadFile(const std::shared_ptr<FileData>& file, const std::string& uploadUrl);

    // The offline cache.
    bool checkForCachedData() const;
    void clearOwnCachedData(const std::filesystem::path& directory);
    /// Writes the events to the cache; returns those that could not be written.
    std::deque<std::shared_ptr<events::EventData>> cacheEvents(std::deque<std::shared_ptr<events::EventData>> items);
    void cacheSnapData(const events::SnapBatch& batch);
    /// Caches the snaps when caching is on, else logs that they are dropped.
    void cacheOrDropSnaps(const events::SnapBatch& batch);
    void uploadCachedEvents();
    void uploadCachedSnaps();
};

}  // namespace tavk::utility
