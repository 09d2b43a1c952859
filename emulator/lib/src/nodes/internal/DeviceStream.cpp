#include "nodes/internal/DeviceStream.hpp"

#include "LinkSockets.hpp"

#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/link/ZiprailStreamWait.h"

#include <algorithm>

namespace tavk::emulator {

namespace {
constexpr int kPollMs = 50;
constexpr std::uint64_t kMinimumWriteSize = 1024 * 1024;
// Room for this many packets of the largest size written so far, so a writer need not wait for
// the host to release one packet before the next may go, within what the host's buffer pool
// keeps at hand.
constexpr std::uint64_t kPacketsOfRoom = 4;
constexpr std::uint64_t kMostRoom = 16 << 20;

}  // namespace

bool DeviceStream::waitOpen(const std::atomic<bool>& stop) {
    while (id == INVALID_STREAM_ID) {
        if (stop || !linkPresent(linkId)) return false;
        id = waitForHostStream(linkId, name, kPollMs);
    }
    return true;
}

bool DeviceStream::write(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    // A link that has ended (the host reset the device) takes no more writes.
    if (id == INVALID_STREAM_ID || !linkPresent(linkId)) return false;
    const auto size = static_cast<std::uint32_t>(first.size() + second.size());
    if (size > writeSize) {
        const std::uint64_t room = std::min(std::uint64_t{size} * kPacketsOfRoom, kMostRoom);
        const auto wanted = static_cast<std::uint32_t>(std::max({std::uint64_t{size}, room, kMinimumWriteSize}));
        const streamId_t reopened = ZiprailOpenStream(static_cast<linkId_t>(linkId), name.c_str(), static_cast<int32_t>(wanted));
        if (reopened == INVALID_STREAM_ID) return false;
        id = reopened;
        writeSize = wanted;
    }
    if (second.empty())
        return ZiprailWriteData(id, first.data(), static_cast<int32_t>(first.size())) == ZIP_RAIL_SUCCESS;
    if (first.empty())
        return ZiprailWriteData(id, second.data(), static_cast<int32_t>(second.size())) == ZIP_RAIL_SUCCESS;
    return ZiprailWriteData2(id, first.data(), static_cast<int32_t>(first.size()), second.data(),
                             static_cast<int32_t>(second.size())) == ZIP_RAIL_SUCCESS;
}

bool DeviceStream::hostEndOpen() const {
    // A stream the host has closed (its pipeline's nodes stop before the host resets the device)
    // is gone from the link, and a read of it fails with the link's error lines: the device stops
    // reading it instead. Looking costs no request.
    return ZiprailWaitForStream(static_cast<linkId_t>(linkId), name.c_str(), 0) == id;
}

OwnedPacket DeviceStream::read(const std::atomic<bool>& stop) {
    while (!stop) {
        streamPacketDesc_t packet{};
        ZiprailError_t rc = ZIP_RAIL_ERROR;
        {
            const LinkRead read(linkId);
            if (!read.allowed() || !hostEndOpen()) break;
            rc = ZiprailReadMoveDataWithTimeout(id, &packet, kPollMs);
        }
        if (rc == ZIP_RAIL_TIMEOUT) continue;
        if (rc != ZIP_RAIL_SUCCESS) break;
        const std::uint32_t length = packet.length;
        return OwnedPacket(packet.data, length, packet.fd,
                           [length](std::uint8_t* data) { ZiprailFreeMovedPacket(data, length); });
    }
    return OwnedPacket();
}

}  // namespace tavk::emulator
