#pragma once

#include "utility/InternalApi.hpp"
// Bodies of the session's background threads. None lets an exception escape; each clears its
// own running flag when it ends.

#include <chrono>

#include "device/session/SessionStartup.hpp"
#include "tavk/device/DeviceBase.hpp"

namespace tavk::session {

/// Feeds the device's watchdog on "__watchdog" every timeout/4 (TCP/IP) or timeout/2 (other links).
TAVK_INTERNAL_API void runWatchdog(DeviceBase::Impl& session, std::chrono::milliseconds timeout);
/// Tells the watchdog writer that a read on the link failed, so the loss is noticed now.
TAVK_INTERNAL_API void noticeLinkFailed(DeviceBase::Impl& session);
/// Answers the device's clock probes on "__timesync" with their receive time.
TAVK_INTERNAL_API void runTimesync(DeviceBase::Impl& session);
/// Prints the device's log records from "__log" and hands them to the log callbacks.
TAVK_INTERNAL_API void runLogReader(DeviceBase::Impl& session);
/// Logs the link throughput once a second.
TAVK_INTERNAL_API void runProfiling(DeviceBase::Impl& session);
/// The monitor's rule: a ping older than twice the watchdog time-out is missed.
TAVK_INTERNAL_API bool pingMissed(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point lastPing,
                std::chrono::milliseconds timeout);
/// Tells the owning pipeline, if it runs, that the device is about to close (before its link
/// ends), so the nodes on that link stop first.
TAVK_INTERNAL_API void tellPipelineOfClose(DeviceBase& device);
/// Watches the watchdog's pings; reports and handles a lost device.
TAVK_INTERNAL_API void runMonitor(DeviceBase& device, std::chrono::milliseconds timeout, PrevInfo prev);

/// The watchdog period for a time-out on a link protocol, never below 1 ms.
TAVK_INTERNAL_API std::chrono::milliseconds watchdogPeriod(std::chrono::milliseconds timeout, ZiprailProtocol_t protocol);

}  // namespace tavk::session
