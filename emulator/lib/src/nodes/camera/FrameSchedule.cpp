/*
 * Paces a free-running source and keeps count of the frames it loses. The caller waits for a
 * frame, offers it, then asks next for the following number, which may skip some. Lost numbers
 * gather in one open gap, shared by next, drop and announce, until it is reported.
 */
#include "nodes/camera/FrameSchedule.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "tavk/emulator/PipelineRuntime.hpp"

namespace tavk::emulator {

FrameSchedule::Clock::time_point FrameSchedule::due(std::int64_t n) const {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(n) / rate));
}

// Sleeps at most 5 ms at a time so that a stop is noticed soon; once stop is set the result is
// false even if the frame is due.
bool FrameSchedule::waitFor(std::int64_t n, const std::atomic<bool>& stop) const {
    const auto at = due(n);
    while (Clock::now() < at && !stop)
        std::this_thread::sleep_for(std::min<Clock::duration>(at - Clock::now(), std::chrono::milliseconds(5)));
    return !stop;
}

std::int64_t FrameSchedule::next(std::int64_t n, bool sent, Clock::time_point now) {
    const auto droppedBefore = droppedCount;
    std::optional<Gap> closed;
    if (!sent) {
        drop(n, n);
    } else if (open) {
        // Taken out before the drop below, so numbers lost after frame n start a gap of their own.
        closed = open;
        open.reset();
    }
    // The newest frame read out by now, and the oldest of those the buffers still hold.
    const auto newest = static_cast<std::int64_t>(std::floor(std::chrono::duration<double>(now - start).count() * rate));
    // With n = 10 and newest = 16 the oldest held is 13, so 11 and 12 are dropped and 13 is
    // returned.
    const std::int64_t oldestHeld = newest - kHeldFrames + 1;
    std::int64_t following = n + 1;
    if (oldestHeld > following) {
        drop(following, oldestHeld - 1);
        following = oldestHeld;
    }
    if (report && (droppedCount > droppedBefore || closed)) report(droppedCount - droppedBefore, closed);
    return following;
}

void FrameSchedule::announce() {
    if (!open) return;
    if (report) report(0, open);
    open.reset();
}

void FrameSchedule::drop(std::int64_t first, std::int64_t last) {
    droppedCount += last - first + 1;
    // Adjoining losses merge: 10..10 followed by 11..12 becomes 10..12.
    if (open && open->last + 1 == first) open->last = last;
    else open = Gap{first, last};
}

std::string droppedFramesText(const std::string& output, const FrameSchedule::Gap& gap) {
    return output + ": dropped " + std::to_string(gap.count()) + " frames (" + std::to_string(gap.first) + ".." +
           std::to_string(gap.last) + ") it could not send in time";
}

}  // namespace tavk::emulator

namespace tavk::emulator {

// The reporter holds runtime by reference, so runtime must outlive it; log may be empty.
FrameSchedule::Reporter dropReporter(PipelineRuntime& runtime, std::string counter, std::string output,
                                     std::function<void(const std::string&)> log) {
    return [&runtime, counter = std::move(counter), output = std::move(output), log = std::move(log)](
               std::int64_t dropped, const std::optional<FrameSchedule::Gap>& closed) {
        if (dropped > 0) runtime.count(counter, dropped);
        if (closed && log) log(droppedFramesText(output, *closed));
    };
}

}  // namespace tavk::emulator
