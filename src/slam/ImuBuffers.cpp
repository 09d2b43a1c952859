/*
 * Keeps sensor readings in time-ordered maps and hands out one accelerometer and gyroscope pair
 * per requested time, discarding what lies behind it.
 */
#include "slam/ImuBuffers.hpp"

namespace tavk::impl {

void ImuSeries::insert(double time, const Value& value, double window) {
    entries.emplace(time, value);  // an entry of the same time stays unchanged
    entries.erase(entries.begin(), entries.lower_bound(time - window));
}

std::optional<std::array<double, 3>> ImuSeries::at(double t) {
    if (!reaches(t)) return std::nullopt;
    const auto e = entries.lower_bound(t);
    Value v = e->second;
    if (e != entries.begin() && e->first != t) {
        const auto p = std::prev(e);
        // With entries at 1.0 and 1.2, t = 1.05 gives r = 0.25.
        const float r = static_cast<float>((t - p->first) / (e->first - p->first));
        for (std::size_t k = 0; k < 3; ++k) v[k] = (e->second[k] - p->second[k]) * r + p->second[k];
    }
    entries.erase(entries.begin(), e);
    return std::array<double, 3>{v[0], v[1], v[2]};
}

std::optional<ImuReading> ImuBuffers::sampleAt(double t) {
    // Both are checked first because at() erases entries as it reads.
    if (!accelerometer.reaches(t) || !gyroscope.reaches(t)) return std::nullopt;
    return ImuReading{*accelerometer.at(t), *gyroscope.at(t)};
}

}  // namespace tavk::impl
