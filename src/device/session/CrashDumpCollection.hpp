#pragma once

#include "utility/InternalApi.hpp"
// Getting a crashed device's dump out of a session: collecting, saving, handing it to the
// application, and the wait for a device that reboots after its crash.

#include <chrono>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "tavk/device/CrashDump.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/device/DeviceGate.hpp"

namespace tavk::session {

/// Collects the dump of `self`'s device (through `source` when given: a session opened on the
/// rebooted device) without clearing it, saves it, hands it to the crash-dump callback and
/// only then clears the device's copy. A dump that could not be saved stays on the device.
TAVK_INTERNAL_API void collectAndLogCrashDump(DeviceBase& self, DeviceBase* source);

/// Waits (paced) for the crashed device to come back unbooted or in its bootloader, opens a
/// dump-only session on it and collects its dump; gives up after the crash-dump time limit.
TAVK_INTERNAL_API void waitForRebootAndCollectCrashDump(DeviceBase& self);

/// Waits for the gate's firmware session to end; when it crashed, collects its dump through
/// the gate, once a second until it comes or the crash-dump time limit passes. Returns at once
/// for a session without a gate (NONE). The result is the state the gate gave after the wait
/// (ERROR when it could not be read).
TAVK_INTERNAL_API DeviceGate::SessionState waitForGateAndCollectCrashDump(DeviceBase& self);

/// The pauses of the gate crash wait: before the first try (the gate compresses the dump
/// first) and between tries. Tests shorten them; the defaults are 5 s and 1 s.
struct TAVK_INTERNAL_API GateCrashWaits {
    std::chrono::milliseconds settle{5000};
    std::chrono::milliseconds retry{1000};
};
TAVK_INTERNAL_API GateCrashWaits gateCrashWaits();
TAVK_INTERNAL_API void setGateCrashWaits(const GateCrashWaits& waits);

/// Where a device's link is looked for again: its last address for a TCP/IP device (asked
/// directly), else its device id.
TAVK_INTERNAL_API std::tuple<bool, DeviceInfo> findDeviceAgain(const DeviceInfo& last);

/// While one lives on a thread, crash-dump callbacks of collections on that thread are queued
/// instead of called: closing holds its lock while it collects and calls them once it let go.
class TAVK_INTERNAL_API DeferredCrashDumpDeliveries {
public:
    DeferredCrashDumpDeliveries();
    ~DeferredCrashDumpDeliveries();
    DeferredCrashDumpDeliveries(const DeferredCrashDumpDeliveries&) = delete;
    DeferredCrashDumpDeliveries& operator=(const DeferredCrashDumpDeliveries&) = delete;

    using Delivery = std::function<void()>;
    /// Takes the queued deliveries (call after the scope's lock is released).
    std::vector<Delivery> take();

    /// The queue of the calling thread, or null.
    static DeferredCrashDumpDeliveries* current();
    void add(Delivery delivery);

private:
    DeferredCrashDumpDeliveries* previous;
    std::vector<Delivery> queued;
};

}  // namespace tavk::session
