#pragma once

#include "tavk/utility/Export.hpp"

#include <atomic>
#include <thread>

namespace tavk {

/// Logs the total throughput of all links once per period while enabled.
class TAVK_API ZiprailGlobalProfilingLogger {
public:
    /// The process-wide logger (TARVIK_PROFILING=1 enables it at start-up).
    static ZiprailGlobalProfilingLogger& getInstance();
    /// Stops the logging thread if it runs; when `enable` is true, zeroes the global counters
    /// (profiling on) and starts it again.
    void enable(bool enable);
    /// How many times per second the throughput is logged.
    void setRate(float rate);
    /// How many times per second the throughput is logged (1 by default).
    float getRate();
    ~ZiprailGlobalProfilingLogger();

    ZiprailGlobalProfilingLogger(const ZiprailGlobalProfilingLogger&) = delete;
    ZiprailGlobalProfilingLogger& operator=(const ZiprailGlobalProfilingLogger&) = delete;

private:
    ZiprailGlobalProfilingLogger() = default;
    void run();

    std::atomic<bool> running{false};
    std::atomic<float> rate{1.0f};
    std::thread thr;
};

}  // namespace tavk
