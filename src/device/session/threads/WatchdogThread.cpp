#include <array>

#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/threads/SessionThreads.hpp"

namespace tavk::session {

using namespace std::chrono;

milliseconds watchdogPeriod(milliseconds timeout, ZiprailProtocol_t protocol) {
    const bool network = protocol == ZIP_RAIL_TCP_IP || protocol == ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM;
    // A tiny TARVIK_WATCHDOG would give a period of 0 ms: a busy loop flooding the link.
    return std::max(network ? timeout / 4 : timeout / 2, milliseconds(1));
}

void noticeLinkFailed(DeviceBase::Impl& s) {
    {
        std::lock_guard<std::mutex> lock(s.watchdogMutex);
        s.linkFailed = true;
    }
    s.watchdogCondition.notify_all();
}

void runWatchdog(DeviceBase::Impl& s, milliseconds timeout) {
    try {
        {
            const DeviceInfo info = [&] {
                std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
                return s.deviceInfo;
            }();
            const milliseconds unclamped =
                (info.protocol == ZIP_RAIL_TCP_IP || info.protocol == ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM) ? timeout / 4
                                                                                                       : timeout / 2;
            if (unclamped < 1ms) {
                s.sessionLogger->warn("Watchdog period of {} ms would flood the link; using 1 ms", unclamped.count());
            }
        }
        ZiprailStream stream(s.currentConnection(), "__watchdog", 128);
        const std::array<std::uint8_t, 4> packet{};
        while (s.watchdogRunning) {
            stream.write(packet.data(), packet.size());
            {
                std::lock_guard<std::mutex> lock(s.lastWatchdogPingTimeMutex);
                s.lastWatchdogPingTime = steady_clock::now();
            }
            std::unique_lock<std::mutex> lock(s.watchdogMutex);
            ZiprailProtocol_t protocol;
            {
                std::lock_guard<std::mutex> infoLock(s.deviceInfoMutex);
                protocol = s.deviceInfo.protocol;
            }
            // The period is waited out unless the session stops it, or another session thread
            // found the link failed: no write could get through then, and the loss is noticed
            // now rather than when the next write fails.
            s.watchdogCondition.wait_until(lock, steady_clock::now() + watchdogPeriod(timeout, protocol),
                                           [&] { return !s.watchdogRunning || s.linkFailed; });
            if (s.linkFailed) {
                s.sessionLogger->debug("Watchdog thread ends: the link failed");
                break;
            }
        }
    } catch (const std::exception& e) {
        s.sessionLogger->debug("Watchdog thread exception caught: {}", e.what());
    }
    s.watchdogRunning = false;
    s.watchdogCondition.notify_all();
}

}  // namespace tavk::session
