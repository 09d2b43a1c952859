// Closing a session: once, never throwing, joining every session thread but the caller.
#include <algorithm>
#include <optional>
#include <thread>

#include "device/gate/GateImpl.hpp"
#include "device/session/CrashDumpCollection.hpp"
#include "device/session/CrashDumpSettings.hpp"
#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/GateWaits.hpp"
#include "device/session/LinkCutOff.hpp"
#include "device/session/rpc/RpcTimeouts.hpp"
#include "device/session/telemetry/TelemetryLifecycle.hpp"
#include "device/session/threads/PipelineRelease.hpp"
#include "tavk/device/DeviceGate.hpp"

namespace tavk {
namespace {

using namespace std::chrono;

void joinUnlessSelf(std::thread& thread) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

// The crash check before the link closes asks the device; a call stuck on the link (another
// thread's, on a silent device) may hold it back only this long.
constexpr milliseconds kCrashCheckLinkWait{500};

}  // namespace

void DeviceBase::close() {
    auto& s = *pimpl;
    std::thread::id none;
    const bool first = s.closingThread.compare_exchange_strong(none, std::this_thread::get_id());
    // A session thread (a callback on the monitor or log thread) must not wait for a close
    // running elsewhere: that close joins this very thread.
    if (!first && s.onSessionThread()) return;
    // A pipeline this device ran may have been let go of by a session thread joined below, and
    // be dropped on the release thread: the close returns once its nodes have stopped and gone.
    // The wait comes after the close lock is given back (that teardown closes this device too),
    // and not on a session thread, which may itself still hold the pipeline.
    const std::weak_ptr<PipelineImpl> pipeline = [&] {
        std::lock_guard<std::mutex> lock(s.owningPipelineMutex);
        return s.owningPipeline;
    }();
    struct WaitForPipeline {
        const std::weak_ptr<PipelineImpl>& pipeline;
        bool onSessionThread;
        ~WaitForPipeline() {
            if (!onSessionThread) session::waitForReleaseOf(pipeline);
        }
    } waitForPipeline{pipeline, s.onSessionThread()};
    const auto logger = s.sessionLogger;
    std::vector<session::DeferredCrashDumpDeliveries::Delivery> deliveries;
    {
        std::lock_guard<std::mutex> lock(s.closedMutex);
        if (s.closed) return;
        session::DeferredCrashDumpDeliveries deferred;
        // The relay's blocking read ends with the link; it must not take that for a loss.
        if (s.telemetryLifecycleActive) s.telemetryRunning = false;
        try {
            closeImpl();
        } catch (const std::exception& e) {
            // Closing also runs from destructors: report, and finish what can be finished.
            s.sessionLogger->error("Closing the device failed: {}", e.what());
        } catch (...) {
            s.sessionLogger->error("Closing the device failed");
        }
        session::stopTelemetryLifecycle(*this);
        s.closed = true;
        deliveries = deferred.take();
    }
    // Crash dumps collected while closing reach the application without the close lock held,
    // so a callback may close or drop the device; nothing of the session is used after them.
    for (auto& deliver : deliveries) {
        try {
            deliver();
        } catch (const std::exception& e) {
            logger->error("Crash dump callback failed: {}", e.what());
        } catch (...) {
            logger->error("Crash dump callback failed");
        }
    }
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

    const DeviceInfo info = [&] {
        std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
        return s.deviceInfo;
    }();
    const std::uint32_t crashDumpTimeout = getCrashdumpTimeout(info.protocol);
    const bool collectionEnabled = isCrashDumpCollectionEnabled();
    bool suspectedCrash = false;
    if (info.platform == ZIP_RAIL_MYRIAD_X && !s.crashDumpOnly && collectionEnabled && !s.crashDumpRetrieved) {
        s.sessionLogger->debug("Crash dump collection enabled - first try to extract an existing crash dump");
        try {
            rpc::ScopedLinkWait bounded(kCrashCheckLinkWait);
            s.crashed = hasCrashDump();
            if (s.crashed) {
                if (const auto link = s.currentConnection()) link->setRebootOnDestruction(true);
                session::collectAndLogCrashDump(*this, nullptr);
            } else {
                const bool running = s.rpcCallChecked<bool>("isRunning");
                if (!running) {
                    suspectedCrash = true;
                    if (const auto link = s.currentConnection()) link->setRebootOnDestruction(true);
                }
                s.sessionLogger->debug("Shutdown {}", running ? "OK" : "error");
            }
        } catch (const std::exception& e) {
            s.sessionLogger->debug("shutdown call error: {}", e.what());
            suspectedCrash = true;
        }
    } else if (info.platform == ZIP_RAIL_MYRIAD_X && !s.crashDumpOnly) {
        s.sessionLogger->debug("Crash dump collection disabled - skipping existing crash dump extraction");
    }
    // Whether the gate's session is to be waited for (the firmware stopped by itself) rather
    // than destroyed.
    bool waitForGate = true;
    const auto gate = s.gate.load();
    // A gate that does not answer costs the whole close one bound, shared with the waits of a
    // loss the monitor may be handling, not a time-out per request.
    std::optional<gate::ScopedDeadline> boundedGate;
    const auto gateDeadline = gate ? session::startGateWaits(s) : steady_clock::time_point();
    if (gate) boundedGate.emplace(gateDeadline);
    if (info.platform != ZIP_RAIL_MYRIAD_X && gate) {
        try {
            const auto state = gate->getState();
            s.crashed = s.crashed || state == DeviceGate::SessionState::CRASHED ||
                        state == DeviceGate::SessionState::DESTROYED;
            // A hung device holds the call: it gets what is left of the bound. Its write takes no
            // time-out (the link offers none), so the link, which the close ends next anyway,
            // ends when that has passed.
            const auto left =
                std::max(kCrashCheckLinkWait, duration_cast<milliseconds>(gateDeadline - steady_clock::now()));
            rpc::ScopedLinkWait boundedLink(left);
            rpc::ScopedReadTimeout boundedRead(left);
            const session::LinkCutOff cutOff(s.currentConnection(), left);
            waitForGate = !s.rpcCallChecked<bool>("isRunning");
            s.sessionLogger->debug("Will wait for gate: {}", waitForGate);
        } catch (const std::exception& e) {
            s.sessionLogger->debug("isRunning call error: {}", e.what());
        }
    }

    // A reboot-on-destruction connection resets the device; otherwise the link is closed here
    // and now, so its slot and its threads do not outlive the session.
    const auto closedLink = s.currentConnection();
    if (closedLink) closedLink->close();
    if (gate && !waitForGate) gate->destroySession();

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
    // A reconnection the monitor finished before it was joined put a new link in place.
    if (const auto link = s.currentConnection(); link && link != closedLink) link->close();

    // The monitor, now joined, may have put a new gate session in place by reconnecting.
    const auto current = s.gate.load();
    if (current && !boundedGate) boundedGate.emplace(session::startGateWaits(s));
    if (current) {
        if (waitForGate) {
            if (collectionEnabled) {
                session::waitForGateAndCollectCrashDump(*this);
            } else {
                current->waitForSessionEnd();
            }
        } else {
            // The destroyed session winds down on the gate; a new session must not meet it.
            session::waitForDestroyedSession(s, *current);
        }
    }
    boundedGate.reset();

    s.stopRpc();
    {
        std::lock_guard<std::mutex> lock(s.telemetryStreamMutex);
        s.telemetryStream.reset();
    }
    if (s.crashDumpOnly) return;
    if (suspectedCrash) {
        if (collectionEnabled && !s.crashDumpRetrieved) {
            s.sessionLogger->debug("Getting crash dump...");
            try {
                session::waitForRebootAndCollectCrashDump(*this);
            } catch (const std::exception& e) {
                s.sessionLogger->warn("Crash dump retrieval after the reboot failed: {}", e.what());
            }
        } else if (!s.crashDumpRetrieved) {
            s.sessionLogger->warn("Device crashed. Crash dump retrieval disabled.");
        } else if (crashDumpTimeout == 0) {
            s.sessionLogger->debug("Crash dump collection disabled, skip device reconnection");
        }
    } else if (crashDumpTimeout == 0) {
        s.sessionLogger->debug("Crash dump collection disabled, skip device reconnection");
    }
    s.sessionLogger->debug("Device closed, {}", duration_cast<milliseconds>(steady_clock::now() - start).count());
}

}  // namespace tavk
