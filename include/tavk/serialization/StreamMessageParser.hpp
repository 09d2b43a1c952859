#pragma once

#include "tavk/utility/Export.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/pipeline/datatype/ADatatype.hpp"
#include "tavk/pipeline/datatype/DatatypeEnum.hpp"
#include "tavk/pipeline/datatype/StreamPacketMemory.hpp"

namespace tavk {

/// Frames messages as stream packets and takes packets apart:
///   payload (D bytes) | metadata (M bytes) | datatype i32 LE | M as i32 LE | 16-byte end marker
/// The trailer is found from the packet's end; the payload size is never stored.
class TAVK_API StreamMessageParser {
public:
    /// What the trailer of a packet says.
    struct Trailer {
        std::uint64_t payloadSize = 0;  ///< bytes before the metadata (packet size less M and trailer)
        std::int64_t metadataSize = 0;  ///< M, the metadata's length in bytes
        std::int32_t datatype = 0;      ///< the message's DatatypeEnum value
    };

    /// Bytes after the metadata: datatype, metadata size and end marker.
    static constexpr std::size_t TRAILER_SIZE = 24;
    /// The last 16 bytes of every message packet.
    static constexpr std::uint8_t END_MARKER[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89,
                                                    0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

    /// Checks the trailer; throws std::runtime_error "Bad packet, couldn't parse (...)".
    static Trailer parsePacketTrailer(const PacketView* packet);

    /// The packet stays the caller's: the payload is copied (or referred to by descriptor).
    static std::shared_ptr<ADatatype> parseMessage(const PacketView* packet);
    /// A whole packet as bytes; the vector becomes the payload memory, cut to the payload.
    static std::shared_ptr<ADatatype> parseMessage(std::vector<std::uint8_t> packet);
    /// The packet becomes the payload memory: the message keeps the link's buffer, no copy.
    static std::shared_ptr<ADatatype> parseMessage(OwnedPacket packet);

    /// Metadata plus trailer: everything a sender writes after the payload.
    static std::vector<std::uint8_t> serializeMetadata(const ADatatype& message);
    /// Empty for a null pointer.
    static std::vector<std::uint8_t> serializeMetadata(const std::shared_ptr<const ADatatype>& message);

    /// Decoder of one message class: reads the metadata (M bytes at `metadata`) into a new
    /// message whose payload is `payload`.
    using Decoder = std::shared_ptr<ADatatype> (*)(const std::uint8_t* metadata, std::size_t size,
                                                   const std::shared_ptr<Memory>& payload);
    /// Makes a message class receivable; each class registers itself beside its definition
    /// (TAVK_REGISTER_DATATYPE_DECODER in tavk/serialization/DatatypeDecoder.hpp).
    static bool registerDecoder(DatatypeEnum datatype, Decoder decoder);

private:
    static std::shared_ptr<ADatatype> parseMessage(const PacketView* packet, const std::shared_ptr<Memory>& payload);
};

}  // namespace tavk
