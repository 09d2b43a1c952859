#pragma once
// Frame rate over the last 30 frames.

#include <chrono>
#include <deque>

namespace tavk::node {

class FPSCounter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void tick(TimePoint now) {
        if (frameTimes.size() == MAX_FRAMES) frameTimes.pop_front();
        frameTimes.push_back(now);
    }

    /// Frames held divided by the time between the oldest and the newest; 0 below two frames.
    float getFps() const {
        if (frameTimes.size() < 2) return 0.0f;
        const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(frameTimes.back() - frameTimes.front());
        const float seconds = static_cast<float>(span.count()) / 1e9f;
        return static_cast<float>(frameTimes.size()) / seconds;
    }

private:
    static constexpr std::size_t MAX_FRAMES = 30;
    std::deque<TimePoint> frameTimes;
};

}  // namespace tavk::node
