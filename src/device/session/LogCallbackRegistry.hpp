#pragma once

#include "utility/InternalApi.hpp"

#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "tavk/common/LogMessage.hpp"

namespace tavk {

/// The application's device-log callbacks of one session, by id (0, 1, 2, ... never reused).
/// Delivery works on a snapshot, so a callback may add or remove callbacks (itself included)
/// without deadlocking; changes apply from the next packet on.
class TAVK_INTERNAL_API LogCallbackRegistry {
public:
    using Callback = std::function<void(LogMessage)>;

    int add(Callback callback) {
        std::lock_guard<std::mutex> lock(mutex);
        const int id = nextId++;
        callbacks.emplace(id, std::move(callback));
        return id;
    }

    bool remove(int id) {
        std::lock_guard<std::mutex> lock(mutex);
        return callbacks.erase(id) > 0;
    }

    /// The callbacks registered now, empty functions left out.
    std::vector<Callback> snapshot() const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Callback> copy;
        copy.reserve(callbacks.size());
        for (const auto& [id, callback] : callbacks)
            if (callback) copy.push_back(callback);
        return copy;
    }

private:
    mutable std::mutex mutex;
    int nextId = 0;
    std::unordered_map<int, Callback> callbacks;
};

}  // namespace tavk
