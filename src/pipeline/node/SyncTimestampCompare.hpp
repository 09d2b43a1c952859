#pragma once
// The working record of one synchronisation pass: which message is the oldest and which the
// newest. Steady-clock nanoseconds serve the DEVICE and HOST sources, system-clock ticks SYSTEM.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "tavk/pipeline/datatype/Buffer.hpp"

namespace tavk::node {

template <class TimePoint>
struct TimestampCompareGeneric {
    std::size_t oldestIndex = 0;
    TimePoint oldest = TimePoint::max();
    std::size_t newestIndex = 0;
    TimePoint newest = TimePoint::min();

    // Visiting in order, only a strictly older or newer time replaces: the first of equals wins.
    void visit(std::size_t index, TimePoint time) {
        if (time < oldest) {
            oldest = time;
            oldestIndex = index;
        }
        if (time > newest) {
            newest = time;
            newestIndex = index;
        }
    }
    /// Spread in the time point's own units.
    std::int64_t spread() const { return (newest - oldest).count(); }
};

using TimestampCompare =
    std::variant<TimestampCompareGeneric<Buffer::SteadyTime>, TimestampCompareGeneric<Buffer::SystemTime>>;

}  // namespace tavk::node
