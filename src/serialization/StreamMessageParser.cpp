/*
 * Turns stream packets into message objects and messages into the metadata part of a packet. A
 * packet is payload, metadata, then a 24-byte trailer of datatype, metadata size and end marker.
 * parsePacketTrailer checks the sizes, after which the parseMessage overloads decide which memory
 * object holds the payload and pass the metadata to the decoder registered for the datatype.
 * Decoders therefore have to be registered before the first packet of their type is parsed.
 */
#include "tavk/serialization/StreamMessageParser.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "tavk/utility/Logging.hpp"

namespace tavk {

namespace {

constexpr const char* BAD_PACKET = "Bad packet, couldn't parse";

struct DecoderTable {
    std::mutex mutex;  // guards registration during load; lookups happen after it
    std::array<StreamMessageParser::Decoder, DATATYPE_COUNT> decoders{};
};

// The table is built on first use, so a registration running during static initialization finds it
// constructed, whatever the order of the source files.
DecoderTable& decoderTable() {
    static DecoderTable table;
    return table;
}

// Does not check the range: the caller must have done so. A type nobody registered gives a null
// decoder.
StreamMessageParser::Decoder findDecoder(std::int32_t datatype) {
    auto& table = decoderTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.decoders[static_cast<std::size_t>(datatype)];
}

std::int32_t readLe32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    // Starts at the highest byte, so the bytes 02 01 00 00 give 0x0102 on any host byte order.
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int32_t>(v);
}

void appendLe32(std::vector<std::uint8_t>& out, std::int32_t value) {
    // Shifting is done on the unsigned value so that a negative one is written as its plain bit
    // pattern.
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

[[noreturn]] void badPacket(const char* reason, std::uint32_t length, std::int32_t datatype,
                            std::int32_t metadataSize) {
    throw std::runtime_error(fmt::format("{} ({}), total size {}, type {}, metadata size {}", BAD_PACKET, reason,
                                         length, datatype, metadataSize));
}

}  // namespace

// A later registration for the same type replaces the earlier one; a type outside the table is
// refused with false and changes nothing.
bool StreamMessageParser::registerDecoder(DatatypeEnum datatype, Decoder decoder) {
    const auto index = static_cast<std::int32_t>(datatype);
    if (index < 0 || index >= DATATYPE_COUNT) return false;
    auto& table = decoderTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.decoders[static_cast<std::size_t>(index)] = decoder;
    return true;
}

StreamMessageParser::Trailer StreamMessageParser::parsePacketTrailer(const PacketView* packet) {
    if (packet == nullptr || packet->data == nullptr)
        throw std::runtime_error(fmt::format("{} (null packet or data)", BAD_PACKET));
    const std::uint32_t length = packet->length;
    // The reads below reach 24 bytes back from the end, so a shorter packet must be refused before
    // them.
    if (length < TRAILER_SIZE)
        throw std::runtime_error(fmt::format("{} (not enough data), total size {}", BAD_PACKET, length));

    const std::uint8_t* end = packet->data + length;
    const std::int32_t datatype = readLe32(end - 24);
    const std::int32_t metadataSize = readLe32(end - 20);
    if (std::memcmp(end - 16, END_MARKER, sizeof(END_MARKER)) != 0) {
        // Accepted as before, but made visible: the device always writes the marker.
        std::string received;
        for (int i = 0; i < 16; ++i) received += fmt::format("{:02X}", end[i - 16]);
        logger::warn("Stream packet end marker mismatch: {}", received);
    }

    // The sizes are widened to signed 64 bits so the subtractions below can go negative instead of
    // wrapping.
    const std::int64_t l = length;
    const std::int64_t m = metadataSize;
    if (m < 0) badPacket("metadata size negative", length, datatype, metadataSize);
    if (m > l - 16) badPacket("metadata size larger than packet length", length, datatype, metadataSize);
    // The 16 is the marker and the 8 the two integers: length 100 with metadata size 30 leaves a
    // payload of 46 bytes.
    const std::int64_t d = l - 16 - m - 8;
    // Catches metadata that overlaps the two integers: length 100 with metadata size 80 passes the
    // check above but gives -4.
    if (d < 0) badPacket("data too small", length, datatype, metadataSize);
    if (d > l - 16) badPacket("data too large", length, datatype, metadataSize);
    if (d >= l - 16) badPacket("metadata out of bounds", length, datatype, metadataSize);
    return {static_cast<std::uint64_t>(d), m, datatype};
}

std::shared_ptr<ADatatype> StreamMessageParser::parseMessage(const PacketView* packet,
                                                             const std::shared_ptr<Memory>& payload) {
    const auto trailer = parsePacketTrailer(packet);
    const std::int32_t datatype = trailer.datatype;
    // Returned before the table lookup, so this type needs no decoder.
    if (datatype == static_cast<std::int32_t>(DatatypeEnum::ADatatype)) {
        // A bare message: neither metadata nor payload is attached.
        return std::make_shared<ADatatype>();
    }
    if (datatype == static_cast<std::int32_t>(DatatypeEnum::TransformableBuffer)) {
        throw std::runtime_error(
            "Cannot parse custom Transformable on device; use a supported type such as ImgDetections, AprilTags, or "
            "Tracklets or run as "
            "host form custom Transformable messages");
    }
    // findDecoder indexes with this value, so the range check has to come first.
    if (datatype < 0 || datatype >= DATATYPE_COUNT) throw std::runtime_error(BAD_PACKET);
    const Decoder decoder = findDecoder(datatype);
    if (decoder == nullptr)
        throw std::runtime_error(fmt::format("{} (no decoder for datatype {})", BAD_PACKET, datatype));
    // The metadata starts directly behind the payload, so the payload size is its offset.
    const std::uint8_t* metadata = packet->data + trailer.payloadSize;
    return decoder(metadata, static_cast<std::size_t>(trailer.metadataSize), payload);
}

std::shared_ptr<ADatatype> StreamMessageParser::parseMessage(const PacketView* packet) {
    const auto trailer = parsePacketTrailer(packet);
    std::shared_ptr<Memory> payload;
    // With a descriptor the payload is taken from shared memory, while metadata and trailer are
    // still read from the packet bytes.
    if (packet->fd >= 0) {
        payload = std::make_shared<SharedMemory>(packet->fd);
    } else {
        // Copies just the payload, so the message does not depend on the caller's buffer after the
        // call.
        payload =
            std::make_shared<VectorMemory>(std::vector<std::uint8_t>(packet->data, packet->data + trailer.payloadSize));
    }
    return parseMessage(packet, payload);
}

std::shared_ptr<ADatatype> StreamMessageParser::parseMessage(std::vector<std::uint8_t> packet) {
    // PacketView holds a 32-bit length; a larger size would be cut by the cast below.
    if (packet.size() > UINT32_MAX)
        throw std::runtime_error(fmt::format("{} (packet too large), total size {}", BAD_PACKET, packet.size()));
    auto memory = std::make_shared<VectorMemory>(std::move(packet));
    // The view must point into the vector after it has moved into the memory object, which is why
    // the move comes first.
    auto& bytes = memory->vector();
    const PacketView view{bytes.data(), static_cast<std::uint32_t>(bytes.size()), -1};
    const auto trailer = parsePacketTrailer(&view);
    auto message = parseMessage(&view, memory);
    // The metadata lies behind the payload in this same buffer, so the size is reduced to the
    // payload only after decoding.
    memory->setSize(trailer.payloadSize);
    return message;
}

std::shared_ptr<ADatatype> StreamMessageParser::parseMessage(OwnedPacket packet) {
    if (packet.getFd() >= 0) {
        const PacketView view = packet.view();
        return parseMessage(&view);  // the packet buffer is freed when this call returns
    }
    // Taken before the packet is moved from. The view is used again afterwards, which relies on
    // the move leaving the bytes at the same address.
    const PacketView view = packet.view();
    const auto trailer = parsePacketTrailer(&view);
    auto memory = std::make_shared<StreamPacketMemory>(std::move(packet));
    auto message = parseMessage(&view, memory);
    memory->setSize(trailer.payloadSize);
    return message;
}

std::vector<std::uint8_t> StreamMessageParser::serializeMetadata(const ADatatype& message) {
    // Room for a frame's metadata and the trailer from the start: the encoder appends a byte at a
    // time, and growing from empty cost about ten reallocations on every message sent.
    constexpr std::size_t kUsualMetadataBytes = 512;
    std::vector<std::uint8_t> metadata;
    metadata.reserve(kUsualMetadataBytes);
    DatatypeEnum datatype = DatatypeEnum::ADatatype;
    message.serialize(metadata, datatype);
    // Keeps the size within the signed 32-bit field and leaves room for the trailer below the same
    // limit.
    if (metadata.size() > static_cast<std::size_t>(INT32_MAX) - TRAILER_SIZE)
        throw std::runtime_error("Metadata too large for a stream packet");
    const auto metadataSize = static_cast<std::int32_t>(metadata.size());
    // serialize may have replaced the vector along with its capacity, as writeMetadata does, so
    // the trailer's room is asked for again.
    metadata.reserve(metadata.size() + TRAILER_SIZE);
    appendLe32(metadata, static_cast<std::int32_t>(datatype));
    appendLe32(metadata, metadataSize);
    // The order type, size, marker is what parsePacketTrailer reads at 24, 20 and 16 bytes from
    // the end.
    metadata.insert(metadata.end(), std::begin(END_MARKER), std::end(END_MARKER));
    return metadata;
}

std::vector<std::uint8_t> StreamMessageParser::serializeMetadata(const std::shared_ptr<const ADatatype>& message) {
    // A null message gives an empty vector without even a trailer, which parsePacketTrailer would
    // refuse as a packet.
    if (!message) return {};
    return serializeMetadata(*message);
}

}  // namespace tavk
