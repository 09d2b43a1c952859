#include "cloud/telemetry/TmpIdsStore.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/ForkChild.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/serialization/JsonInteger.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/Uuid.hpp"

namespace tavk::utility {
namespace {

// The process's settled host id. It is never destroyed, so threads still running at exit can
// use it. A child created by fork keeps the parent's cached id (the same host) when the store
// was idle at the fork; when another thread held it, the id may be half written, so the child
// forgets it and resolves it again. The handler only stores to the store itself (see
// ForkChild.hpp): the child's copy of a held mutex has no owner there and is renewed.
struct TmpIdStore {
    std::mutex storeMutex;
    std::optional<std::string> cachedHostId;
};

TmpIdStore* const tmpIdStorePtr = new TmpIdStore;

[[maybe_unused]] const bool forkHandlerInstalled = [] {
    pthread_atfork(nullptr, nullptr, [] {
        auto& store = *tmpIdStorePtr;
        if (store.storeMutex.try_lock()) {
            store.storeMutex.unlock();
            return;
        }
        // The parent's string is left to the child's memory unfreed: freeing it could take an
        // allocator lock that a parent thread held at the fork.
        ::new (static_cast<void*>(&store.cachedHostId)) std::optional<std::string>;
        platform::renewMutexInForkChild(store.storeMutex);
    });
    return true;
}();

TmpIdStore& tmpIdStore() {
    return *tmpIdStorePtr;
}

// A wrong type throws, and so does a number that the integer cannot hold exactly: the file is
// shared by every process on the cache folder, so any of them may have left it damaged.
template <typename T>
T member(const nlohmann::json& object, const char* key, T fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        return serialization::readInteger<T>(*it, serialization::Fraction::refused, [&](const std::string& why) {
            throw nlohmann::json::out_of_range::create(406, why + " of '" + key + "'", &*it);
        });
    } else {
        return it->get<T>();
    }
}

nlohmann::json toJson(const TelemetryTmpIds& ids) {
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& d : ids.tmpDeviceIds)
        devices.push_back({{"expires_at_ms", d.expiresAtMs}, {"mxid", d.mxid}, {"tmp_device_id", d.tmpDeviceId}});
    return {{"rate_limit", {{"expires_at_ms", ids.rateLimitExpiresAtMs}, {"triggered", ids.rateLimitTriggered}, {"value", ids.rateLimitValue}}},
            {"tmp_device_ids", std::move(devices)},
            {"tmp_host_id", {{"expires_at_ms", ids.tmpHostIdExpiresAtMs}, {"value", ids.tmpHostId}}}};
}

}  // namespace

std::int64_t nowUnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::filesystem::path getTelemetryDir() {
    return platform::getTavkCacheDir() / "telemetry";
}

std::filesystem::path getTmpIdsPath() {
    return getTelemetryDir() / "tmpIds.json";
}

std::filesystem::path getTmpIdsLockPath() {
    auto path = getTmpIdsPath();
    path += ".lock";
    return path;
}

std::unique_ptr<platform::FileLock> lockTmpIds() {
    std::filesystem::create_directories(getTelemetryDir());
    return platform::FileLock::lock(getTmpIdsLockPath(), true);
}

TelemetryTmpIds readTmpIds(const std::filesystem::path& path) {
    TelemetryTmpIds ids;
    std::ifstream in(path, std::ios::binary);
    if (!in) return ids;
    const auto root = nlohmann::json::parse(in, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return ids;

    if (auto it = root.find("tmp_host_id"); it != root.end() && it->is_object()) {
        ids.tmpHostId = member<std::string>(*it, "value", "");
        ids.tmpHostIdExpiresAtMs = member<std::int64_t>(*it, "expires_at_ms", 0);
    }
    if (auto it = root.find("tmp_device_ids"); it != root.end() && it->is_array()) {
        for (const auto& element : *it) {
            if (!element.is_object()) continue;
            TelemetryTmpDeviceId entry{member<std::string>(element, "mxid", ""), member<std::string>(element, "tmp_device_id", ""),
                                       member<std::int64_t>(element, "expires_at_ms", 0)};
            if (entry.mxid.empty()) continue;
            ids.tmpDeviceIds.push_back(std::move(entry));
        }
    }
    if (auto it = root.find("rate_limit"); it != root.end() && it->is_object()) {
        ids.rateLimitExpiresAtMs = member<std::int64_t>(*it, "expires_at_ms", 0);
        ids.rateLimitValue = member<std::int64_t>(*it, "value", 0);
        ids.rateLimitTriggered = member<bool>(*it, "triggered", false);
    }
    return ids;
}

void writeTmpIds(const std::filesystem::path& path, const TelemetryTmpIds& ids) {
    auto temporary = path;
    temporary += ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("Failed to open tmpIds file for writing");
        out << toJson(ids).dump(2);
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw std::runtime_error("Failed to write tmpIds file");
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        throw std::runtime_error("Failed to write tmpIds file");
    }
}

void pruneTmpDeviceIds(TelemetryTmpIds& ids, std::int64_t nowMs, bool& changed) {
    const auto before = ids.tmpDeviceIds.size();
    std::erase_if(ids.tmpDeviceIds, [nowMs](const TelemetryTmpDeviceId& d) {
        return d.mxid.empty() || d.tmpDeviceId.empty() || d.expiresAtMs <= nowMs;
    });
    if (ids.tmpDeviceIds.size() != before) changed = true;
}

LockedTmpIds LockedTmpIds::open() {
    LockedTmpIds record;
    record.nowMs = nowUnixMs();
    record.lock = lockTmpIds();
    record.path = getTmpIdsPath();
    record.ids = readTmpIds(record.path);
    pruneTmpDeviceIds(record.ids, record.nowMs, record.changed);
    return record;
}

std::string getTemporaryHostId() {
    auto& store = tmpIdStore();
    std::lock_guard storeLock(store.storeMutex);
    if (store.cachedHostId) return *store.cachedHostId;
    try {
        auto record = LockedTmpIds::open();
        auto& ids = record.ids;
        if (ids.tmpHostId.empty() || ids.tmpHostIdExpiresAtMs <= record.nowMs) {
            ids.tmpHostId = generateUuidV7();
            ids.tmpHostIdExpiresAtMs = record.nowMs + TMP_ID_LIFETIME_MS;
            record.write();
        } else if (record.changed) {
            record.write();
        }
        store.cachedHostId = ids.tmpHostId;
        return ids.tmpHostId;
    } catch (const std::exception& e) {
        logger::debug("Failed to resolve temporary telemetry host id: {}", e.what());
        return "unknown";
    }
}

std::string getTemporaryDeviceId(const std::string& deviceId) {
    return resolveTemporaryDeviceId(deviceId).tmpDeviceId;
}

TelemetryTmpDeviceId resolveTemporaryDeviceId(const std::string& deviceId) {
    auto& store = tmpIdStore();
    std::lock_guard storeLock(store.storeMutex);
    auto record = LockedTmpIds::open();
    for (auto& entry : record.ids.tmpDeviceIds) {
        if (entry.mxid != deviceId) continue;
        if (entry.tmpDeviceId.empty() || record.nowMs >= entry.expiresAtMs) {
            entry.tmpDeviceId = generateUuidV7();
            entry.expiresAtMs = record.nowMs + TMP_ID_LIFETIME_MS;
            record.changed = true;
        }
        if (record.changed) record.write();
        return entry;
    }
    record.ids.tmpDeviceIds.push_back({deviceId, generateUuidV7(), record.nowMs + TMP_ID_LIFETIME_MS});
    record.write();
    return record.ids.tmpDeviceIds.back();
}

}  // namespace tavk::utility
