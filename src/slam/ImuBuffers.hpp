#pragma once

#include "utility/InternalApi.hpp"
// Accelerometer and gyroscope readings buffered by device time until a frame takes the sample
// at its own time. Not locked: the owner guards it.

#include <array>
#include <map>
#include <optional>

namespace tavk::impl {

/// Readings of one sensor by time in seconds; the first reading at a time stays.
class TAVK_INTERNAL_API ImuSeries {
public:
    using Value = std::array<float, 3>;

    /// Keeps the first reading of a time; drops readings more than `window` seconds older than
    /// the one inserted, so a stream that no frame consumes cannot grow without bound.
    void insert(double time, const Value& value, double window);
    /// The reading at `t`: the entry at or after t, linearly interpolated from the one before
    /// (never extrapolated before the first). Entries before the one used are erased. Empty when
    /// the series is empty or ends before t; nothing is erased then.
    std::optional<std::array<double, 3>> at(double t);
    bool reaches(double t) const { return !entries.empty() && entries.rbegin()->first >= t; }
    std::size_t size() const { return entries.size(); }
    const std::map<double, Value>& values() const { return entries; }

private:
    std::map<double, Value> entries;
};

struct TAVK_INTERNAL_API ImuReading {
    std::array<double, 3> accelerometer;
    std::array<double, 3> gyroscope;
};

struct TAVK_INTERNAL_API ImuBuffers {
    /// Readings older than this (seconds) behind the newest are dropped.
    static constexpr double WINDOW = 10.0;

    ImuSeries accelerometer;
    ImuSeries gyroscope;

    /// Both readings at t when both series reach t; otherwise nothing and both keep every entry.
    std::optional<ImuReading> sampleAt(double t);
};

}  // namespace tavk::impl
