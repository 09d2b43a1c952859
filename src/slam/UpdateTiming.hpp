#pragma once
// When the SLAM node's loop updates the map and saves its database.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavk::impl {

/// The update period: the whole milliseconds of 1000 / hertz (float division, truncated), in
/// nanoseconds. `hertz` is positive (the node refuses anything else).
inline std::int64_t updatePeriodNanoseconds(float hertz) {
    return static_cast<std::int64_t>(static_cast<std::int32_t>(1000.0f / hertz)) * 1000000LL;
}

/// An update is due when strictly more than the period has passed since the last one.
inline bool updateDue(std::int64_t now, std::int64_t lastUpdate, std::int64_t period) {
    return now - lastUpdate > period;
}

/// A periodic save is due when strictly more than `periodSeconds` have passed since the last one.
inline bool saveDue(std::int64_t now, std::int64_t lastSave, double periodSeconds) {
    return static_cast<double>(now - lastSave) / 1e9 > periodSeconds;
}

/// The first nanosecond count at which saveDue holds (for sleeping until then).
inline std::int64_t saveDeadline(std::int64_t lastSave, double periodSeconds) {
    if (!(periodSeconds < 9e9)) return lastSave + 9000000000000000000LL;
    return lastSave + static_cast<std::int64_t>(std::floor(std::max(periodSeconds, 0.0) * 1e9)) + 1;
}

}  // namespace tavk::impl
