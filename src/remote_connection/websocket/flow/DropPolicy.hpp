#pragma once

#include "utility/InternalApi.hpp"
// Whether a channel message is dropped for a viewer whose connection already holds too much,
// and the rate limit of the warning that tells it so.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <unordered_map>

namespace foxglove {

/// Policy 0 limits the buffered bytes (with the new payload), policy 1 the frames already queued.
/// Drops when the figure reaches the limit. Throws std::runtime_error for another policy and
/// std::out_of_range for a priority without a limit under the active policy.
TAVK_INTERNAL_API bool shouldDropMessage(uint8_t policy, const std::unordered_map<uint8_t, uint64_t>& byteLimits,
                       const std::unordered_map<uint8_t, uint64_t>& messageLimits, uint64_t queuedFrames,
                       uint64_t queuedBytes, uint64_t payloadSize, uint8_t priority);

/// One warning per 2.501 s at most; the first drop only starts the clock. Lock-free.
class TAVK_INTERNAL_API DropWarningGate {
   public:
    using Clock = std::chrono::system_clock;
    bool shouldWarn(Clock::time_point now);
    void reset() { _last.store(kUnset); }

   private:
    static constexpr int64_t kUnset = INT64_MIN;
    std::atomic<int64_t> _last{kUnset};  // in 100 ns units since the clock's epoch
};

/// The wall clock the drop warnings read; tests replace it to avoid waiting seconds.
using WallClockFunction = DropWarningGate::Clock::time_point (*)();
TAVK_INTERNAL_API void setDropWarningClock(WallClockFunction clock);  // nullptr restores the system clock
TAVK_INTERNAL_API DropWarningGate::Clock::time_point dropWarningNow();

}  // namespace foxglove
