#pragma once

#include "utility/InternalApi.hpp"
// The gate waits of a lost connection and of a close: one bound for all of them, and the end
// of a gate session this host left running.

#include <chrono>

#include "tavk/device/DeviceBase.hpp"
#include "tavk/device/DeviceGate.hpp"

namespace tavk::session {

/// Starts the gate waits of a loss or a close and returns their deadline: one session-end
/// limit from now, or the earlier deadline of waits already running (a close during the
/// monitor's loss handling shares the monitor's bound instead of adding its own).
TAVK_INTERNAL_API std::chrono::steady_clock::time_point startGateWaits(DeviceBase::Impl& s);
/// The monitor's waits of one loss are over; a close keeps the bound it set.
TAVK_INTERNAL_API void finishGateWaits(DeviceBase::Impl& s);

/// Whether a gate session in this state still holds the device.
TAVK_INTERNAL_API bool holdsDevice(DeviceGate::SessionState state);

/// Polls a destroyed gate session until it has wound down, at most 5000 ms, so a new session
/// does not meet it.
TAVK_INTERNAL_API void waitForDestroyedSession(DeviceBase::Impl& s, DeviceGate& gate);

/// After a loss whose gate session still holds the device (the host gave the link up before
/// the device let the session go): destroys that session by the id this host holds and waits
/// for its wind-down, so the reconnection finds the gate free. The gate answered a moment ago;
/// these requests get no more than the destroyed-session wait.
TAVK_INTERNAL_API void endLeftoverGateSession(DeviceBase::Impl& s);

}  // namespace tavk::session
