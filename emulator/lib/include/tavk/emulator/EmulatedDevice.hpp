#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavk/emulator/GateService.hpp"
#include "tavk/link/ZiprailPublicDefines.h"

namespace tavk::emulator {

class Firmware;
class Bootloader;

// What the device is and answers to discovery. Profiles are data files (emulator/profiles/*.json):
//   {"name": "...", "platform": "QRNC4", "deviceId": "...", "state": "booted", "protocol": "tcpip",
//    "firmware": {...}}
// The optional "firmware" object feeds the booted firmware's answers: "cameras" (camera
// features), "irDrivers", "calibration", "versions" {"os", "imuFirmware", "embeddedImuFirmware"},
// "imu", "usbSpeed", "chipTemperature", "memory" {"ddr", "cmx", "leonCssHeap", "leonMssHeap"},
// "cpu" {"leonCss", "leonMss"}, "ethernetLinkSpeed", "hasGPU", "watchdogExpiryMs" and more
// (see emulator/lib/src/firmware/calls/); whatever it leaves out has a default.
struct DeviceProfile {
    std::string name = "VYRE QRNC4 PoE";
    std::string deviceId = "18443010C1E5A70F00";
    ZiprailDeviceState_t state = ZIP_RAIL_BOOTED;  // the state it boots into (and returns to on reset)
    uint32_t protocol = ZIP_RAIL_TCP_IP;           // as sent in a full answer
    uint32_t platformCode = 4;                     // 2 MYRIAD_X (QRNC2), 3 QRNC3, 4 QRNC4
    bool fullAnswer = true;                        // command 4; false sends the short answer (command 1)
    std::string firmwareJson;                      // the profile's "firmware" object as JSON text
    std::string bootloaderJson;                    // the profile's "bootloader" object (see Bootloader.hpp)

    // Loads a profile by name (a file NAME.json in profileDirectory()) or by path.
    // Throws std::runtime_error for a missing file or a field it does not know.
    static DeviceProfile load(const std::string& nameOrPath);
    static std::string profileDirectory();
};

struct DeviceOptions {
    std::string address;  // 127.0.0.X; empty picks a free loopback address
    DeviceProfile profile;
    bool broadcast = false;     // also answer broadcasts (only inside a private network namespace)
    int truncateAnswerTo = -1;  // fault switch: send only this many bytes of each discovery answer
    int rebootMs = 0;           // how long a reset keeps the device silent before it is back (0: at once)
    // A profile in a gate state runs the gate service; its HTTP side listens on port 11492
    // unless switched off (a USB gate device carries the same service over its framing).
    GateFaults gateFaults;
    bool gateHttp = true;
    // Carries every link through a relay of the device's own, so freeze() can stall it.
    bool freezable = false;
    // The bootloader's flash, kept in this (sparse) file so a power cycle keeps it; empty: a
    // temporary file removed with the device.
    std::string flashFile;
};

// One emulated device: answers discovery on its own address, port 11491, and attaches every TCP
// connection on port 11490 as a link in the device (server) role of the link library.
class EmulatedDevice {
public:
    explicit EmulatedDevice(DeviceOptions options = {});
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    const std::string& address() const;
    // Link id of the next attached link (in order of attachment), or -1 after the time-out.
    int waitForLink(int timeoutMs);
    // Bootloader requests received on the discovery port.
    int bootloaderRequests() const;
    // Discovery requests heard on the device's own address, also while it was rebooting.
    int discoveryRequests() const;
    // Reset requests served (each reboots the device into its profile's state).
    int resets() const;
    // The state discovery reports now; ZIP_RAIL_ANY_STATE while rebooting (the device is silent then).
    ZiprailDeviceState_t state() const;
    // Waits until the device answers discovery again after a reset; false after the time-out.
    bool waitUntilBooted(int timeoutMs) const;
    // Waits until discovery reports `state` (a host's leaving resets the device a moment after
    // the host has let go); false after the time-out.
    bool waitForState(ZiprailDeviceState_t state, int timeoutMs) const;
    // Whether one of this device's links is still up.
    bool hasOpenLink();
    // Fault switch: drops every attached link as a vanished peer would (connection shut down).
    void dropLinks();
    // Drops one link.
    void dropLink(int linkId);
    // Fault switch: the device's links hang. They carry nothing more either way (no reads, no
    // flow-control grants, no answers to pings) and the device does not notice the host
    // leaving them: what the host sends meanwhile waits until thaw(). The device's own watchdog
    // still lets a silent host go. Links made later work. A gate device's gate answers nothing
    // until thaw() either. Needs DeviceOptions::freezable.
    void freeze();
    // The frozen links move again: the device reads what the host sent while it hung, its end
    // of the connection included.
    void thaw();
    // Called on the discovery thread after each search the device answered; the device answers
    // no other search until it returns. Empty: none.
    void setSearchListener(std::function<void()> listener);
    // Fault switch: drops every link and stays silent (no discovery answers, no links) for
    // `silentMs`, then is back in `state` (the profile's state when ANY). A crashed firmware's
    // reports stay. A gate session keeps running unless the gate ends it.
    void goAway(int silentMs, ZiprailDeviceState_t state = ZIP_RAIL_ANY_STATE);
    // How long later resets and firmware crashes keep the device silent.
    void setRebootMs(int milliseconds);
    // The booted firmware that serves every link attached while the device is booted.
    Firmware& firmware();
    // The bootloader that serves every link attached while the device is in its bootloader.
    // Its USB ROM boot restarts the device unbooted and tells the reboot listeners, so a fake USB
    // bus can put the chip's ROM back on its port.
    Bootloader& bootloader();
    // The state the device is in from now on (what plays its bus sets it when its ROM boots an image).
    void setState(ZiprailDeviceState_t state);
    // Takes over a connected stream socket (a socketpair end playing a USB pipe) as a device
    // link, as if it had been accepted on the link port; the link id or -1.
    int attachStream(int socketFd);
    // A gate device serves its links with the firmware only while its gate session runs;
    // ending the session drops the links. The firmware's watchdog, expiring inside a gate
    // session, ends that session (STOPPED): the device is free for the next host.
    void setGateSessionRunning(bool running);
    // Called (on the crashing link's thread) each time a firmware crash restarts the device,
    // for what plays its bus: a USB-booted device comes back as an unbooted ROM.
    void addRebootListener(std::function<void()> listener);
    // The gate service of a device in a gate state; null otherwise. A firmware crash inside a
    // gate session does not restart the device: the session turns CRASHED with a core dump.
    GateService* gate();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Device side of a stream the host writes: waits for it, then reads and releases everything,
// keeping the byte count and, unless told not to, a CRC-32 of the bytes.
class StreamSink {
public:
    StreamSink(int linkId, std::string name, bool checksum = true);
    ~StreamSink();
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    uint64_t bytes() const;
    uint64_t packets() const;
    uint32_t crc() const;
    // Waits until at least `bytes` arrived; false after the time-out.
    bool waitForBytes(uint64_t bytes, int timeoutMs) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Whether the link library still has this device link (false once the host has gone).
bool linkPresent(int linkId);

// Waits until the host has created a stream on a device link; the device-side id or INVALID_STREAM_ID.
streamId_t waitForHostStream(int linkId, const std::string& name, int timeoutMs);

}  // namespace tavk::emulator
