#pragma once

#include "tavk/utility/Export.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/ADatatype.hpp"
#include "tavk/pipeline/datatype/StreamPacketMemory.hpp"

namespace tavk {

class MessageGroup;
class PacketizedData;

/// Reads whole messages from a stream of packets, including the packets that follow some
/// messages: the members of a MessageGroup (one packet each, in name order, read recursively)
/// and the chunks of a PacketizedData (concatenated and parsed as one packet).
class TAVK_API StreamMessageReader {
public:
    /// Returns the stream's next packet, blocking; what it throws passes through `read`.
    using ReadPacket = std::function<OwnedPacket()>;

    /// Largest reassembled packet accepted by default (512 MiB).
    static constexpr std::uint64_t DEFAULT_MAX_PACKETIZED_SIZE = 512ULL * 1024 * 1024;
    /// Deepest nesting of message groups accepted (a group directly read is at depth 1).
    static constexpr int MAX_GROUP_DEPTH = 16;

    /// Reads through `readPacket`; a PacketizedData announcing more than `maxPacketizedSize` bytes
    /// is refused.
    explicit StreamMessageReader(ReadPacket readPacket, std::uint64_t maxPacketizedSize = DEFAULT_MAX_PACKETIZED_SIZE);

    /// The next message with everything that belongs to it.
    std::shared_ptr<ADatatype> read();

    /// Reads one packet per member name, in name order, and stores each under its name. A group
    /// nested deeper than MAX_GROUP_DEPTH throws std::runtime_error after the packets that belong
    /// to it were read and dropped, so the stream stays in step.
    void parseMessageGroup(const std::shared_ptr<MessageGroup>& group);
    /// Reads the announced chunks and parses their concatenation. Chunks that lie one after
    /// another in one buffer (as the link receives them with a receive planner) are taken as they
    /// are: the message's payload then points into that buffer, with no copy. Throws std::runtime_error
    /// "ZiprailInHost: Data size mismatch. Expected size: X, but received size: Y." when the
    /// chunks do not add up, and refuses an announced size above the limit (its chunks are read
    /// and dropped first, so the stream stays in step).
    std::shared_ptr<ADatatype> parsePacketizedData(const PacketizedData& announcement);

private:
    std::shared_ptr<ADatatype> readAt(int depth);
    void parseMessageGroupAt(const std::shared_ptr<MessageGroup>& group, int depth);
    void skipPackets(std::uint64_t count);

    ReadPacket readPacket;
    std::uint64_t maxPacketizedSize;
};

/// What a PacketizedData announcement says follows it: the number of chunks and their total size.
struct TAVK_API PacketizedAnnouncement {
    std::uint32_t packets = 0;    ///< number of chunk packets that follow
    std::uint64_t totalSize = 0;  ///< bytes of all chunks together
};

/// The announcement `packet` holds; empty for any other packet, a damaged one included. Cheap for
/// packets of other kinds (their trailer alone is read), so a link may ask it of every packet.
TAVK_API std::optional<PacketizedAnnouncement> readPacketizedAnnouncement(const PacketView& packet) noexcept;

/// The same as a link receive planner: nonzero, with the chunks' number and total size, when
/// the packet of `length` bytes at `data` is an announcement.
TAVK_API int planPacketizedReceive(const std::uint8_t* data, std::uint32_t length, std::uint32_t* packets,
                          std::uint64_t* totalSize) noexcept;

/// Sender side of the same framing: calls write(payload, metadata and trailer) for the message
/// and, for a MessageGroup, then for each member in name order, a nested group followed by its
/// own members as the reader expects them. Throws std::runtime_error for a group member (at any
/// depth) that holds no message, before anything is written.
TAVK_API void writeStreamMessage(
    const ADatatype& message,
    const std::function<void(std::span<const std::uint8_t> payload, const std::vector<std::uint8_t>& metadata)>& write);

/// What a sender is told while a MessageGroup goes out, for its log: `groupWritten` after a
/// group's own packet, with its member count; `memberNext` before each member's packet, with the
/// member's name. Either may be empty.
struct StreamGroupSteps {
    std::function<void(std::size_t memberCount)> groupWritten;      ///< after a group's own packet
    std::function<void(const std::string& memberName)> memberNext;  ///< before each member's packet
};

/// The same framing, reporting the group steps to `steps`.
void writeStreamMessage(
    const ADatatype& message,
    const std::function<void(std::span<const std::uint8_t> payload, const std::vector<std::uint8_t>& metadata)>& write,
    const StreamGroupSteps& steps);

/// Splits one whole stream packet into the packets a device sends for a large message: a
/// PacketizedData announcement, then the packet's bytes in chunks of at most chunkSize bytes.
/// Throws std::invalid_argument for a zero chunk size or a packet larger than 4 GiB - 1.
TAVK_API std::vector<std::vector<std::uint8_t>> splitIntoPackets(std::span<const std::uint8_t> packet, std::uint32_t chunkSize);

}  // namespace tavk
