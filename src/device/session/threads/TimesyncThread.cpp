/*
 * Answers each probe on the stream with the time it was received, until timesyncRunning is cleared
 * or the stream throws. The flag is tested only between probes, so a thread blocked in the read
 * sees a stop once that read returns or throws.
 */
#include <array>

#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/threads/SessionThreads.hpp"
#include "link/ZiprailReadingRole.hpp"

namespace tavk::session {

void runTimesync(DeviceBase::Impl& s) {
    DispatcherLeaveReadingToOthers(true);  // a probe comes every few seconds
    try {
        ZiprailStream stream(s.currentConnection(), "__timesync", 128);
        std::vector<std::uint8_t> probe;
        while (s.timesyncRunning) {
            ZiprailTimespec received{};
            stream.read(probe, received);
            // The probe's receive time as two little-endian 64-bit integers: seconds, nanoseconds.
            std::array<std::uint8_t, 16> reply{};
            const auto sec = static_cast<std::uint64_t>(received.tv_sec);
            const auto nsec = static_cast<std::uint64_t>(received.tv_nsec);
            for (int i = 0; i < 8; ++i) {
                // Shifting fixes the byte order whatever the host's: sec = 0x0102 gives reply[0] =
                // 0x02 and reply[1] = 0x01.
                reply[i] = static_cast<std::uint8_t>(sec >> (8 * i));
                reply[8 + i] = static_cast<std::uint8_t>(nsec >> (8 * i));
            }
            stream.write(reply.data(), reply.size());
        }
    } catch (const std::exception& e) {
        s.sessionLogger->debug("Timesync thread exception caught: {}", e.what());
        // A flag still set means nobody asked for the stop, so the watchdog is woken at once
        // instead of waiting out its period.
        if (s.timesyncRunning) noticeLinkFailed(s);
    }
    s.timesyncRunning = false;
}

}  // namespace tavk::session
