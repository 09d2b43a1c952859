#pragma once
// The processor time behind one side of a figure. Each call of the side is clocked twice: the
// whole process's processor time and the wall time; their quotient is how many processors the
// call kept busy, and the side's own seconds times that quotient is what its work cost the
// processors. Beside other load a side's seconds include its waits for a processor and its
// processor time does not, so a figure that misses its goal there says which of the two it was.
// Every thread of the process counts, a peer or an emulated device in the same process too.

#include <time.h>

#include <chrono>
#include <functional>

namespace benchsupport {

/// Processor seconds of every thread of the process so far, ended threads included.
inline double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class ProcessorTime {
public:
    /// `side`, which returns its seconds, with each call counted here.
    std::function<double()> counted(std::function<double()> side) {
        return [this, side = std::move(side)] {
            const auto wallBefore = std::chrono::steady_clock::now();
            const double cpuBefore = processCpuSeconds();
            const double seconds = side();
            const double cpu = processCpuSeconds() - cpuBefore;
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
            cpu_ += cpu;
            wall_ += wall;
            if (wall > 0) scaledSeconds_ += seconds * cpu / wall;
            return seconds;
        };
    }
    /// Processors kept busy on average over the counted calls.
    double busy() const { return wall_ > 0 ? cpu_ / wall_ : 0; }
    /// The side's seconds over all counted calls, each scaled by its call's busy processors.
    double scaledSeconds() const { return scaledSeconds_; }

private:
    double cpu_ = 0;
    double wall_ = 0;
    double scaledSeconds_ = 0;
};

}  // namespace benchsupport
