#pragma once

#include "utility/InternalApi.hpp"
// The session's usage telemetry: the constructor event once the session is up, the device's
// own events relayed from "__telemetry", and the destructor event with the session's duration.

#include <cstddef>

#include "tavk/device/DeviceBase.hpp"

namespace tavk::session {

/// Largest device packet the relay forwards; bigger ones are dropped.
constexpr std::size_t kTelemetryRelayMaxPacket = 16 * 1024;
/// The relay forwards at most this many events at once, then this many per second.
constexpr double kTelemetryRelayBurst = 20;
constexpr double kTelemetryRelayPerSecond = 5;

/// Starts the lifecycle (nothing on a reconnection, a dump-only session, a second start or with
/// telemetry off). Never throws for a device that does not answer.
TAVK_INTERNAL_API void startTelemetryLifecycle(DeviceBase& device, bool reconnection);
/// Ends the relay thread and emits "tarvik_device_destructor"; nothing when not started.
TAVK_INTERNAL_API void stopTelemetryLifecycle(DeviceBase& device);

}  // namespace tavk::session
