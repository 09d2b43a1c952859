/*
 * Logs the link's throughput about once a second, until profilingRunning is cleared or an
 * exception ends the loop. Each pass asks the session for its current connection, reads the
 * running byte totals and subtracts those kept from the pass before.
 */
#include <thread>

#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/threads/SessionThreads.hpp"

namespace tavk::session {

void runProfiling(DeviceBase::Impl& s) {
    try {
        ProfilingData previous;
        constexpr float kMiB = 1024.0f * 1024.0f;
        while (s.profilingRunning) {
            const ProfilingData now = s.currentConnection()->getProfilingData();
            // The difference stands for a rate only because the loop sleeps one second: totals
            // going from 10 MiB to 14 MiB log 4.00 MiB/s.
            const float written = static_cast<float>(now.bytesWritten - previous.bytesWritten) / kMiB;
            const float read = static_cast<float>(now.bytesRead - previous.bytesRead) / kMiB;
            s.sessionLogger->debug(
                "Profiling write speed: {:.2f} MiB/s, read speed: {:.2f} MiB/s, total written: {:.2f} MiB, read: "
                "{:.2f} MiB",
                written, read, static_cast<float>(now.bytesWritten) / kMiB, static_cast<float>(now.bytesRead) / kMiB);
            previous = now;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    } catch (const std::exception& e) {
        s.sessionLogger->debug("Profiling thread exception caught: {}", e.what());
    }
    s.profilingRunning = false;
}

}  // namespace tavk::session
