// The connection monitor: notices a lost device through the watchdog's pings, reports it and
// brings the session back when reconnection is allowed.
#include <optional>
#include <thread>

#include "device/gate/GateImpl.hpp"
#include "device/session/CrashDumpCollection.hpp"
#include "device/session/CrashDumpSettings.hpp"
#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/GateWaits.hpp"
#include "device/session/threads/PipelineRelease.hpp"
#include "device/session/threads/SessionThreads.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/DeviceGate.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::session {
namespace {

using namespace std::chrono;
using Status = DeviceBase::ReconnectionStatus;

HeldPipeline owningPipeline(DeviceBase::Impl& s) {
    std::lock_guard<std::mutex> lock(s.owningPipelineMutex);
    return HeldPipeline(s.owningPipeline.lock());
}

void report(DeviceBase& device, DeviceBase::Impl& s, DeviceState state) {
    s.deviceState = state;
    if (const auto pipeline = owningPipeline(s)) pipeline->onDeviceStateChanged(&device, state);
}

void callback(DeviceBase::Impl& s, Status status) {
    std::function<void(Status)> call;
    {
        std::lock_guard<std::mutex> lock(s.reconnectionCallbackMutex);
        call = s.reconnectionCallback;
    }
    if (call) call(status);
}

void joinIfJoinable(std::thread& thread) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

// Stops the link threads so a new start-up can start them again.
void stopLinkThreads(DeviceBase::Impl& s) {
    {
        std::lock_guard<std::mutex> lock(s.watchdogMutex);
        s.watchdogRunning = false;
    }
    s.watchdogCondition.notify_all();
    s.timesyncRunning = false;
    s.logReaderRunning = false;
    s.profilingRunning = false;
    joinIfJoinable(s.watchdogThread);
    joinIfJoinable(s.timesyncThread);
    joinIfJoinable(s.logReaderThread);
    joinIfJoinable(s.profilingThread);
}

void setRunningFlags(DeviceBase::Impl& s) {
    {
        std::lock_guard<std::mutex> lock(s.watchdogMutex);
        s.linkFailed = false;
    }
    s.watchdogRunning = true;
    s.timesyncRunning = true;
    s.logReaderRunning = true;
    s.profilingRunning = true;
}

steady_clock::time_point monitorNow(DeviceBase::Impl& s) {
    return steady_clock::now() + steady_clock::duration(s.monitorClockAhead.load());
}

// Watches until the watchdog stops or its pings go stale; true for stale pings.
bool watch(DeviceBase::Impl& s, milliseconds timeout) {
    bool missed = false;
    while (s.watchdogRunning) {
        {
            std::unique_lock<std::mutex> lock(s.watchdogMutex);
            s.watchdogCondition.wait_for(lock, timeout, [&] { return !s.watchdogRunning; });
        }
        steady_clock::time_point lastPing;
        {
            std::lock_guard<std::mutex> lock(s.lastWatchdogPingTimeMutex);
            lastPing = s.lastWatchdogPingTime;
        }
        const DeviceInfo info = [&] {
            std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
            return s.deviceInfo;
        }();
        if (s.watchdogRunning && pingMissed(monitorNow(s), lastPing, timeout)) {
            s.sessionLogger->warn("Monitor thread (device: {} [{}]) - ping was missed, closing the device connection",
                                  info.deviceId, info.name);
            missed = true;
            {
                std::lock_guard<std::mutex> lock(s.watchdogMutex);
                s.watchdogRunning = false;
            }
            s.watchdogCondition.notify_all();
        } else if (!s.watchdogRunning && !s.closeStarted) {
            s.sessionLogger->warn("Monitor thread (device: {} [{}]) - Watchdog stopped, closing device connection",
                                  info.deviceId, info.name);
        }
    }
    return missed;
}

constexpr milliseconds kDefaultReconnectTimeout = 10000ms;

// TARVIK_RECONNECT_TIMEOUT's time-out: the default when unset, nothing when its value is invalid.
std::optional<milliseconds> parsedReconnectTimeout(const std::string& text) {
    if (text.empty()) return kDefaultReconnectTimeout;
    try {
        return milliseconds(std::stoi(text));
    } catch (const std::logic_error&) {  // no number, or beyond int
        return std::nullopt;
    }
}

milliseconds reconnectTimeout(DeviceBase::Impl& s) {
    const auto text = utility::getEnvAs<std::string>("TARVIK_RECONNECT_TIMEOUT", "", Logging::getInstance().logger, true);
    const auto timeout = parsedReconnectTimeout(text);
    if (!timeout) {
        s.sessionLogger->warn("TARVIK_RECONNECT_TIMEOUT value invalid: {}, should be a number (non-zero to enable)",
                              text);
        return kDefaultReconnectTimeout;
    }
    if (*timeout <= 0ms) s.sessionLogger->info("Reconnection timeout set to 0, reconnection disabled");
    return *timeout;
}

// Whether the loss is followed by reconnection attempts (read without the lines they log).
bool reconnectionFollows(DeviceBase::Impl& s) {
    if (s.closeStarted || s.maxReconnectionAttempts == 0) return false;
    const auto text = utility::getEnvAs<std::string>("TARVIK_RECONNECT_TIMEOUT", "", Logging::getInstance().logger, false);
    return parsedReconnectTimeout(text).value_or(kDefaultReconnectTimeout) > 0ms;
}

// One reconnection attempt's search: the device as found when it shows up again by `end`.
std::optional<DeviceInfo> searchAgain(DeviceBase::Impl& s, const std::string& deviceId, steady_clock::time_point end) {
    while (!s.closeStarted && steady_clock::now() < end) {
        if (deviceId.empty()) {
            auto [found, info] = DeviceBase::getAnyAvailableDevice(500ms);
            if (found) return info;
        } else {
            DeviceInfo last;
            {
                std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
                last = s.deviceInfo;
            }
            last.deviceId = deviceId;
            auto [found, info] = findDeviceAgain(last);
            if (found) return info;
            std::this_thread::sleep_for(100ms);
        }
    }
    return std::nullopt;
}

// Start-up goes by the state the device is in now (back rebooted, or with its old gate session
// still running), not by the state it had before the loss.
void takeFoundState(DeviceBase::Impl& s, const DeviceInfo& found) {
    std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
    if (!s.deviceInfo.deviceId.empty() && !found.deviceId.empty() && s.deviceInfo.deviceId != found.deviceId) return;
    s.deviceInfo.state = found.state;
    if (found.protocol != ZIP_RAIL_ANY_PROTOCOL) s.deviceInfo.protocol = found.protocol;
    if (found.platform != ZIP_RAIL_ANY_PLATFORM) s.deviceInfo.platform = found.platform;
}

void resetDeviceInfo(DeviceBase::Impl& s, const PrevInfo& prev, const std::string& deviceId) {
    std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
    s.deviceInfo = prev.deviceInfo;
    if (s.deviceInfo.deviceId.empty()) s.deviceInfo.deviceId = deviceId;
}

// A device back after a loss may have crashed: its stored dump is collected now.
void collectAfterReconnection(DeviceBase& device, DeviceBase::Impl& s) {
    if (!isCrashDumpCollectionEnabled()) return;
    try {
        s.crashed = device.hasCrashDump();
        if (s.crashed && !s.crashDumpRetrieved) collectAndLogCrashDump(device, nullptr);
        s.crashed = device.hasCrashDump();
        if (!s.crashed) s.crashDumpRetrieved = false;
    } catch (const std::exception& e) {
        s.sessionLogger->warn("Crash dump collection after reconnecting failed: {}", e.what());
    }
}

// After a loss: true when the session is back and monitoring goes on.
bool handleLoss(DeviceBase& device, DeviceBase::Impl& s, const PrevInfo& prev, bool quietLoss) {
    if (const auto link = s.currentConnection()) {
        // A link that went quiet is let go without a reset request when the device is to be
        // found again. The request would wait in the connection until a hung device moves
        // again, which can be just after the device has answered the search below as still
        // running its firmware: rebooting then, it would leave the start-up that attaches to
        // that firmware waiting for a booted device that never comes, and the attempt lost. Let
        // go, the device serves the next session in the state it is in.
        if (quietLoss && reconnectionFollows(s)) link->setRebootOnDestruction(false);
        link->close();
    }
    if (s.closeStarted) {
        report(device, s, DeviceState::CLOSED);
        return false;
    }
    report(device, s, DeviceState::DISCONNECTED);
    const int attempts = s.maxReconnectionAttempts;
    if (attempts == 0) {
        callback(s, Status::RECONNECT_FAILED);
        report(device, s, DeviceState::CLOSED);
        return false;
    }
    const milliseconds timeout = reconnectTimeout(s);
    if (timeout <= 0ms) callback(s, Status::RECONNECT_FAILED);
    stopLinkThreads(s);
    // A crashed gate session keeps its dump only until a new session replaces it; a device
    // without a gate is looked for after its reboot here only when no reconnection follows.
    // A gate that does not answer costs these waits one bound in all, which a close shares.
    try {
        if (s.gate.load()) {
            auto state = DeviceGate::SessionState::ERROR;
            {
                gate::ScopedDeadline bounded(startGateWaits(s));
                state = waitForGateAndCollectCrashDump(device);
            }
            // Left running, the session keeps the device from the new one.
            if (timeout > 0ms && holdsDevice(state)) endLeftoverGateSession(s);
        } else if (timeout <= 0ms) {
            waitForRebootAndCollectCrashDump(device);
        }
    } catch (const std::exception& e) {
        s.sessionLogger->warn("Crash dump collection after the device was lost failed: {}", e.what());
    }
    finishGateWaits(s);
    if (timeout <= 0ms) {
        report(device, s, DeviceState::CLOSED);
        return false;
    }

    s.sessionLogger->warn("Closed connection\n");
    const std::string deviceId = device.getDeviceInfo().deviceId;
    resetDeviceInfo(s, prev, deviceId);
    setRunningFlags(s);
    s.sessionLogger->warn("Attempting to reconnect. Timeout is {}\n", timeout.count());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The search ends the reconnection time-out after the attempt began, however late the
        // loss was noticed: a longer outage is the application's to allow.
        const auto searchEnd = steady_clock::now() + timeout;
        callback(s, Status::RECONNECTING);
        report(device, s, DeviceState::RECONNECTING);
        resetDeviceInfo(s, prev, deviceId);
        const auto foundInfo = searchAgain(s, deviceId, searchEnd);
        const bool found = foundInfo.has_value();
        if (found && !s.closeStarted) {
            const auto pipeline = owningPipeline(s);
            const auto gateBefore = s.gate.load();
            try {
                takeFoundState(s, *foundInfo);
                {
                    // A gate that stops answering holds the start-up no longer than its waits
                    // would, and a close meanwhile shares that bound.
                    gate::ScopedDeadline bounded(startGateWaits(s));
                    startSession(device, prev.config, prev.firmwarePath, prev.pipelineFlag, true);
                }
                finishGateWaits(s);
                collectAfterReconnection(device, s);
                if (pipeline) pipeline->resetConnections(&device);
                callback(s, Status::RECONNECTED);
                report(device, s, DeviceState::CONNECTED);
                s.sessionLogger->warn("Reconnection successful\n");
                return true;
            } catch (const std::exception& e) {
                s.sessionLogger->warn("Reconnection attempt failed: {}", e.what());
                if (const auto link = s.currentConnection()) link->close();
                stopLinkThreads(s);
                // A gate session this attempt created must not keep the device taken.
                if (const auto attemptGate = s.gate.load(); attemptGate && attemptGate != gateBefore) {
                    gate::ScopedDeadline bounded(startGateWaits(s));  // the start-up's bound
                    try {
                        attemptGate->destroySession();
                    } catch (const std::exception& cleanup) {
                        s.sessionLogger->debug("Gate session cleanup after a failed reconnection attempt failed: {}",
                                               cleanup.what());
                    }
                }
                finishGateWaits(s);
                setRunningFlags(s);
            }
        }
        if (found && s.closeStarted) break;
        s.sessionLogger->warn("Reconnection unsuccessful, trying again. Attempts left: {}\n", attempts - attempt - 1);
    }
    callback(s, Status::RECONNECT_FAILED);
    s.sessionLogger->warn("Reconnection unsuccessful, closing the device\n");
    report(device, s, DeviceState::CLOSED);
    return false;
}

}  // namespace

void tellPipelineOfClose(DeviceBase& device) {
    if (const auto pipeline = owningPipeline(device.getImpl())) pipeline->onDeviceClosing(&device);
}

bool pingMissed(steady_clock::time_point now, steady_clock::time_point lastPing, milliseconds timeout) {
    return now - lastPing > 2 * timeout;
}

void runMonitor(DeviceBase& device, milliseconds timeout, PrevInfo prev) {
    auto& s = device.getImpl();
    startReleaseThread();
    try {
        while (handleLoss(device, s, prev, watch(s, timeout))) {
        }
    } catch (const std::exception& e) {
        s.sessionLogger->info("Monitor thread exception caught: {}", e.what());
        report(device, s, DeviceState::CLOSED);
    }
}

}  // namespace tavk::session
