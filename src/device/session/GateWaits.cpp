// The gate waits of a lost connection and of a close.
#include "device/session/GateWaits.hpp"

#include <algorithm>
#include <thread>

#include "device/gate/GateImpl.hpp"
#include "device/session/DeviceBaseImpl.hpp"

namespace tavk::session {
namespace {

using namespace std::chrono;

constexpr milliseconds kDestroyedSessionLimit{5000};

}  // namespace

steady_clock::time_point startGateWaits(DeviceBase::Impl& s) {
    auto deadline = steady_clock::now() + gate::sessionEndLimit();
    auto shared = s.gateWaitsUntil.load();
    for (;;) {
        if (shared != 0) deadline = std::min(deadline, steady_clock::time_point(steady_clock::duration(shared)));
        if (s.gateWaitsUntil.compare_exchange_weak(shared, deadline.time_since_epoch().count())) return deadline;
    }
}

void finishGateWaits(DeviceBase::Impl& s) {
    if (!s.closeStarted) s.gateWaitsUntil = 0;
}

bool holdsDevice(DeviceGate::SessionState state) {
    using State = DeviceGate::SessionState;
    return state == State::CREATED || state == State::RUNNING || state == State::STOPPING;
}

void waitForDestroyedSession(DeviceBase::Impl& s, DeviceGate& gate) {
    const auto start = steady_clock::now();
    try {
        for (;;) {
            if (gate.getState() != DeviceGate::SessionState::DESTROYED) {
                s.sessionLogger->debug("Destroyed gate session ended after {} ms",
                                       duration_cast<milliseconds>(steady_clock::now() - start).count());
                return;
            }
            if (steady_clock::now() - start >= kDestroyedSessionLimit) {
                s.sessionLogger->warn("Destroyed gate session did not end within {} ms",
                                      kDestroyedSessionLimit.count());
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    } catch (const std::exception& e) {
        s.sessionLogger->debug("Waiting for the destroyed gate session failed: {}", e.what());
    }
}

void endLeftoverGateSession(DeviceBase::Impl& s) {
    const auto current = s.gate.load();
    if (!current || s.closeStarted) return;
    gate::ScopedDeadline bounded(steady_clock::now() + kDestroyedSessionLimit);
    try {
        if (!holdsDevice(current->getState())) return;
        s.sessionLogger->debug("Destroying the gate session the lost connection left running");
        if (current->destroySession()) waitForDestroyedSession(s, *current);
    } catch (const std::exception& e) {
        s.sessionLogger->debug("Gate session cleanup after the lost connection failed: {}", e.what());
    }
}

}  // namespace tavk::session
