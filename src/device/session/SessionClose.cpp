// Closing a session: once, never throwing, joining every session thread but the caller.
#include <thread>

#include "device/session/DeviceBaseImpl.hpp"
#include "tavk/device/DeviceGate.hpp"

namespace tavk {
namespace {

using namespace std::chrono;

void joinUnlessSelf(std::thread& thread) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

}  // namespace

void DeviceBase::close() {
    auto& s = *pimpl;
    std::thread::id none;
    const bool first = s.closingThread.compare_exchange_strong(none, std::this_thread::get_id());
    // A session thread (a callback on the monitor or log thread) must not wait for a close
    // running elsewhere: that close joins this very thread.
    if (!first && s.onSessionThread()) return;
    std::lock_guard<std::mutex> lock(s.closedMutex);
    if (s.closed) return;
    try {
        closeImpl();
    } catch (const std::exception& e) {
        // Closing also runs from destructors: report, and finish what can be finished.
        s.sessionLogger->error("Closing the device failed: {}", e.what());
    } catch (...) {
        s.sessionLogger->error("Closing the device failed");
    }
    s.closed = true;
}

bool DeviceBase::isClosed() const {
    std::lock_guard<std::mutex> lock(pimpl->closedMutex);
    return pimpl->closed || !pimpl->watchdogRunning;
}

bool DeviceBase::hasCrashed() const {
    return pimpl->crashed;
}

void DeviceBase::closeImpl() {
    auto& s = *pimpl;
    s.closeStarted = true;
    const auto start = steady_clock::now();

    const ZiprailPlatform_t platform = [&] {
        std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
        return s.deviceInfo.platform;
    }();
    // Whether the gate's session is to be waited for (the firmware stopped by itself) rather
    // than destroyed.
    bool waitForGate = true;
    if (platform == ZIP_RAIL_MYRIAD_X && !s.crashDumpOnly) {
        // Extracting a stored crash dump before the link closes is the crash-dump feature's
        // step; without it nothing is asked of the device here, so a silent device cannot
        // hold the close.
        s.sessionLogger->debug("Crash dump collection disabled - skipping existing crash dump extraction");
    } else if (platform != ZIP_RAIL_MYRIAD_X && s.gate) {
        try {
            const auto state = s.gate->getState();
            s.crashed = s.crashed || state == DeviceGate::SessionState::CRASHED ||
                        state == DeviceGate::SessionState::DESTROYED;
            waitForGate = !s.rpcCallChecked<bool>("isRunning");
            s.sessionLogger->debug("Will wait for gate: {}", waitForGate);
        } catch (const std::exception& e) {
            s.sessionLogger->debug("isRunning call error: {}", e.what());
        }
    }

    // A reboot-on-destruction connection resets the device; otherwise the link is closed here
    // and now, so its slot and its threads do not outlive the session.
    if (s.connection) s.connection->close();
    if (s.gate && !waitForGate) s.gate->destroySession();

    {
        std::lock_guard<std::mutex> lock(s.watchdogMutex);
        s.watchdogRunning = false;
    }
    s.watchdogCondition.notify_all();
    joinUnlessSelf(s.monitorThread);
    joinUnlessSelf(s.watchdogThread);
    s.timesyncRunning = false;
    s.logReaderRunning = false;
    s.profilingRunning = false;
    joinUnlessSelf(s.timesyncThread);
    joinUnlessSelf(s.logReaderThread);
    joinUnlessSelf(s.profilingThread);
    joinUnlessSelf(s.startupNotificationThread);

    if (s.gate) {
        if (waitForGate) {
            s.gate->waitForSessionEnd();
        } else {
            // The destroyed session winds down on the gate; a new session must not meet it.
            const auto destroyStart = steady_clock::now();
            try {
                for (;;) {
                    if (s.gate->getState() != DeviceGate::SessionState::DESTROYED) {
                        s.sessionLogger->debug(
                            "Destroyed gate session ended after {} ms",
                            duration_cast<milliseconds>(steady_clock::now() - destroyStart).count());
                        break;
                    }
                    if (steady_clock::now() - destroyStart >= 5000ms) {
                        s.sessionLogger->warn("Destroyed gate session did not end within {} ms", 5000);
                        break;
                    }
                    std::this_thread::sleep_for(20ms);
                }
            } catch (const std::exception& e) {
                s.sessionLogger->debug("Waiting for the destroyed gate session failed: {}", e.what());
            }
        }
    }

    s.stopRpc();
    {
        std::lock_guard<std::mutex> lock(s.telemetryStreamMutex);
        s.telemetryStream.reset();
    }
    if (s.crashDumpOnly) return;
    s.sessionLogger->debug("Device closed, {}", duration_cast<milliseconds>(steady_clock::now() - start).count());
}

}  // namespace tavk
