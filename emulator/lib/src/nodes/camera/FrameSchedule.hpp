#pragma once
// The schedule of a free-running source (a sensor that reads out at its own rate): frame n is
// due at start + n / rate. A sensor cannot hold back its readout: it keeps the last few frames
// in its buffers, so a frame still unsent when a newer one needs its buffer is dropped, and the
// numbers of the frames sent show the gap. The gaps are counted and announced before the frame
// after them is sent (a device killed a moment later has still said what it dropped).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavk::emulator {

class PipelineRuntime;

class FrameSchedule {
public:
    using Clock = std::chrono::steady_clock;
    /// Frames a sensor holds between readout and send.
    static constexpr std::int64_t kHeldFrames = 4;

    struct Gap {
        std::int64_t first = 0, last = 0;
        std::int64_t count() const { return last - first + 1; }
    };

    /// Told of frames newly dropped, and of a gap to announce.
    using Reporter = std::function<void(std::int64_t dropped, const std::optional<Gap>& closed)>;

    FrameSchedule(Clock::time_point start, double rate, Reporter report = {})
        : start(start), rate(rate > 0.0 ? rate : 1.0), report(std::move(report)) {}

    Clock::time_point due(std::int64_t n) const;
    /// When frame n's buffer is taken by a newer frame: the last moment it can still be sent.
    Clock::time_point expiry(std::int64_t n) const { return due(n + kHeldFrames); }
    /// Sleeps until frame n is due; false when `stop` turned true first.
    bool waitFor(std::int64_t n, const std::atomic<bool>& stop) const;
    /// After frame n was offered (`sent` false: it found no room in time), the number of the next
    /// frame still held at `now`; what it passes over is dropped.
    std::int64_t next(std::int64_t n, bool sent, Clock::time_point now);
    /// Announces the gap before the frame about to be sent (call it once that frame has room);
    /// a gap not announced so is announced once a frame after it was sent.
    void announce();
    std::int64_t dropped() const { return droppedCount; }

private:
    void drop(std::int64_t first, std::int64_t last);

    Clock::time_point start;
    double rate;
    Reporter report;
    std::optional<Gap> open;
    std::int64_t droppedCount = 0;
};

/// The device log line that announces a gap on one output: "<output>: dropped <count> frames
/// (<first>..<last>) it could not send in time".
std::string droppedFramesText(const std::string& output, const FrameSchedule::Gap& gap);

/// A node's report of its drops: the runtime counter `counter` grows by each drop, and each gap is
/// announced with `log` (the node's device log) once a frame gets through after it.
FrameSchedule::Reporter dropReporter(PipelineRuntime& runtime, std::string counter, std::string output,
                                     std::function<void(const std::string&)> log);

}  // namespace tavk::emulator
