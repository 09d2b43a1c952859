#pragma once
// What a benchmark's timed slices of one side cost the whole process: processor time, system
// calls and context switches, summed over the slices and given per unit of work (a frame, a set).
// The process's every thread counts, so it covers a transport's both ends and an emulated device
// in the same process, and whatever they do while the slice runs. Make it before the process
// starts any thread (SystemCallCount's counters follow only threads made after them).

#include <cstdint>
#include <cstdio>
#include <string>

#include "ProcessorTime.hpp"
#include "SystemCallCount.hpp"

namespace benchsupport {

class SliceCost {
public:
    /// Runs `slice` (returning its seconds) as `units` units of work, counting what it costs.
    template <class Slice>
    double count(long units, Slice&& slice) {
        const SystemCallCount::Counting counting(counter_);  // the counters are off outside a scope
        const auto before = counter_.now();
        const double cpuBefore = processCpuSeconds();
        const double seconds = slice();
        cpuSeconds_ += processCpuSeconds() - cpuBefore;
        const auto after = counter_.now();
        calls_ += after.calls - before.calls;
        switches_ += after.switches - before.switches;
        units_ += units;
        return seconds;
    }

    /// "0.85 ms of processor time, 120 system calls, 40 context switches", per unit counted.
    std::string perUnit() const {
        if (units_ == 0) return "nothing counted";
        const double n = static_cast<double>(units_);
        char text[320];
        if (counter_.available())
            std::snprintf(text, sizeof text, "%.2f ms of processor time, %.1f system calls, %.1f context switches",
                          cpuSeconds_ * 1e3 / n, static_cast<double>(calls_) / n, static_cast<double>(switches_) / n);
        else
            std::snprintf(text, sizeof text, "%.2f ms of processor time (system calls unavailable: %s)",
                          cpuSeconds_ * 1e3 / n, counter_.why().c_str());
        return text;
    }

private:
    SystemCallCount counter_;
    double cpuSeconds_ = 0;
    std::uint64_t calls_ = 0;
    std::uint64_t switches_ = 0;
    long units_ = 0;
};

}  // namespace benchsupport
