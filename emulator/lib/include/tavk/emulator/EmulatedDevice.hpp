#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/link/ZiprailPublicDefines.h"

namespace tavk::emulator {

// What the device answers to discovery.
struct DeviceProfile {
    std::string deviceId = "18443010C1E5A70F00";
    ZiprailDeviceState_t state = ZIP_RAIL_BOOTED;
    uint32_t protocol = ZIP_RAIL_TCP_IP;  // as sent in a full answer
    uint32_t platformCode = 4;            // 2 MYRIAD_X, 3 QRNC3, 4 QRNC4
    bool fullAnswer = true;               // command 4; false sends the short answer (command 1)
};

struct DeviceOptions {
    std::string address;  // 127.0.0.X; empty picks a free loopback address
    DeviceProfile profile;
    bool broadcast = false;  // also answer broadcasts (only inside a private network namespace)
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
    // Fault switch: drops every attached link as a vanished peer would (connection shut down).
    void dropLinks();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Device side of a stream the host writes: waits for it, then reads and releases everything,
// keeping the byte count and a CRC-32 of the bytes.
class StreamSink {
public:
    StreamSink(int linkId, std::string name);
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

// Waits until the host has created a stream on a device link; the device-side id or INVALID_STREAM_ID.
streamId_t waitForHostStream(int linkId, const std::string& name, int timeoutMs);

}  // namespace tavk::emulator
