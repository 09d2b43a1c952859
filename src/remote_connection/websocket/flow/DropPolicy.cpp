/*
 * Decides from queue figures whether a message is dropped, and separately whether a drop deserves
 * a warning, with the time for that taken from a replaceable clock.
 */
#include "remote_connection/websocket/flow/DropPolicy.hpp"

#include <stdexcept>

namespace foxglove {

bool shouldDropMessage(uint8_t policy, const std::unordered_map<uint8_t, uint64_t>& byteLimits,
                       const std::unordered_map<uint8_t, uint64_t>& messageLimits, uint64_t queuedFrames,
                       uint64_t queuedBytes, uint64_t payloadSize, uint8_t priority) {
    switch (policy) {
        // With a limit of 100, 60 queued bytes and a payload of 40 drop the message, while a
        // payload of 39 passes.
        case 0: return queuedBytes + payloadSize >= byteLimits.at(priority);
        case 1: return queuedFrames >= messageLimits.at(priority);
        default: throw std::runtime_error("Invalid message dropping policy");
    }
}

bool DropWarningGate::shouldWarn(Clock::time_point now) {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    const int64_t ticks = std::chrono::duration_cast<Ticks>(now.time_since_epoch()).count();
    int64_t last = _last.load();
    if (last == kUnset) {
        // The first drop of the process starts the clock and is not warned about.
        if (_last.compare_exchange_strong(last, ticks)) return false;
    }
    // If another thread set the first tick, the failed exchange above loaded it into `last`, so
    // this test uses that value.
    if (ticks - last < 25010000) return false;
    // Of several threads that pass the interval test with the same `last`, one wins the exchange
    // and warns.
    return _last.compare_exchange_strong(last, ticks);
}

namespace {
std::atomic<WallClockFunction> wallClock{nullptr};
}

void setDropWarningClock(WallClockFunction clock) {
    wallClock.store(clock);
}

DropWarningGate::Clock::time_point dropWarningNow() {
    const auto clock = wallClock.load();
    return clock ? clock() : DropWarningGate::Clock::now();
}

}  // namespace foxglove
