#pragma once
// Device end of a bridge stream: the host opens the stream, the device finds it and, to write,
// opens it too with the write size it needs (reopening enlarges it and keeps the id).

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavk/link/ZiprailPublicDefines.h"
#include "tavk/pipeline/datatype/StreamPacketMemory.hpp"

namespace tavk::emulator {

class DeviceStream {
public:
    DeviceStream(int linkId, std::string name) : linkId(linkId), name(std::move(name)) {}

    /// Waits for the host's end of the stream; false when `stop` turns true or the link ends.
    bool waitOpen(const std::atomic<bool>& stop);
    /// Writes one packet of one or two parts, enlarging the write size when needed.
    bool write(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second = {});
    /// The next packet the host wrote; an empty packet once `stop` turns true, the host closes
    /// the stream or the link fails.
    OwnedPacket read(const std::atomic<bool>& stop);

    const std::string& streamName() const { return name; }

private:
    /// Whether the host's end of the stream is still there.
    bool hostEndOpen() const;

    const int linkId;
    const std::string name;
    streamId_t id = INVALID_STREAM_ID;
    std::uint32_t writeSize = 0;
};

}  // namespace tavk::emulator
