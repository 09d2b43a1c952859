#pragma once

#include "utility/InternalApi.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tavk/platform/FSLock.hpp"

// "tmpIds.json": the rotating pseudonymous host and device ids of usage telemetry and its
// rate-limit record, shared by every process that uses the same cache directory.
namespace tavk::utility {

struct TAVK_INTERNAL_API TelemetryTmpDeviceId {
    std::string mxid;
    std::string tmpDeviceId;
    std::int64_t expiresAtMs = 0;
};

struct TAVK_INTERNAL_API TelemetryTmpIds {
    std::string tmpHostId;
    std::int64_t tmpHostIdExpiresAtMs = 0;
    std::vector<TelemetryTmpDeviceId> tmpDeviceIds;
    std::int64_t rateLimitExpiresAtMs = 0;
    std::int64_t rateLimitValue = 0;
    bool rateLimitTriggered = false;
};

/// How long a temporary id stays valid.
inline constexpr std::int64_t TMP_ID_LIFETIME_MS = 86400000;

TAVK_INTERNAL_API std::filesystem::path getTelemetryDir();
TAVK_INTERNAL_API std::filesystem::path getTmpIdsPath();
TAVK_INTERNAL_API std::filesystem::path getTmpIdsLockPath();

/// Creates the telemetry directory and takes the lock file beside "tmpIds.json".
TAVK_INTERNAL_API std::unique_ptr<platform::FileLock> lockTmpIds();

/// Defaults for a missing or unparsable file; a known key of the wrong JSON type throws.
TAVK_INTERNAL_API TelemetryTmpIds readTmpIds(const std::filesystem::path& path);
/// Replaces the file as a whole (temporary file, then rename), so a crash or a full disk never
/// leaves a damaged record. The caller holds the lock.
TAVK_INTERNAL_API void writeTmpIds(const std::filesystem::path& path, const TelemetryTmpIds& ids);
/// Drops device entries that are empty or expired at `nowMs`; sets `changed` when any went.
TAVK_INTERNAL_API void pruneTmpDeviceIds(TelemetryTmpIds& ids, std::int64_t nowMs, bool& changed);

/// One read-modify-write of "tmpIds.json": the lock taken, the record read and its expired
/// device ids pruned (`changed` tells whether that removed any).
struct TAVK_INTERNAL_API LockedTmpIds {
    std::unique_ptr<platform::FileLock> lock;
    std::filesystem::path path;
    std::int64_t nowMs = 0;
    TelemetryTmpIds ids;
    bool changed = false;

    static LockedTmpIds open();
    void write() const { writeTmpIds(path, ids); }
};

/// The host id this process settled on; "unknown" when it cannot be resolved (retried later).
TAVK_INTERNAL_API std::string getTemporaryHostId();
/// The temporary id of a device id, made or renewed as needed; errors reach the caller.
TAVK_INTERNAL_API std::string getTemporaryDeviceId(const std::string& deviceId);
/// The same with the moment it expires.
TAVK_INTERNAL_API TelemetryTmpDeviceId resolveTemporaryDeviceId(const std::string& deviceId);

/// Wall-clock milliseconds since the Unix epoch.
TAVK_INTERNAL_API std::int64_t nowUnixMs();

}  // namespace tavk::utility
