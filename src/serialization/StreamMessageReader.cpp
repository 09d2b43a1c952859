/*
 * Reads and writes messages that span several packets. The reader parses one packet and then
 * fetches what it calls for: a group's members, or the chunks that follow an announcement and are
 * joined into one packet again. The writer sends a group before its members, depth first, which is
 * the order the reader expects. Nothing in a later packet says which message it belongs to, so
 * both sides depend on strict stream order.
 */
#include "tavk/serialization/StreamMessageReader.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/DatatypeEnum.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/PacketizedData.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

namespace tavk {

StreamMessageReader::StreamMessageReader(ReadPacket readPacket, std::uint64_t maxPacketizedSize)
    : readPacket(std::move(readPacket)), maxPacketizedSize(maxPacketizedSize) {}

std::shared_ptr<ADatatype> StreamMessageReader::read() {
    return readAt(0);
}

// depth is the number of groups around the message, 0 for one read directly.
std::shared_ptr<ADatatype> StreamMessageReader::readAt(int depth) {
    auto message = StreamMessageParser::parseMessage(readPacket());
    if (auto group = std::dynamic_pointer_cast<MessageGroup>(message)) {
        parseMessageGroupAt(group, depth + 1);
        return group;
    }
    if (const auto packetized = std::dynamic_pointer_cast<PacketizedData>(message)) {
        return parsePacketizedData(*packetized);
    }
    return message;
}

void StreamMessageReader::parseMessageGroup(const std::shared_ptr<MessageGroup>& group) {
    // Uses the same depth that readAt gives a group found at the top level.
    parseMessageGroupAt(group, 1);
}

void StreamMessageReader::parseMessageGroupAt(const std::shared_ptr<MessageGroup>& group, int depth) {
    // Members are read recursively; a peer's nesting must not decide how deep the stack goes.
    if (depth > MAX_GROUP_DEPTH) {
        // The group's own packets are consumed before the throw, so they are not taken for
        // separate messages later.
        skipPackets(group->group.size());
        throw std::runtime_error(
            fmt::format("MessageGroup nested deeper than {} levels; its packets were dropped", MAX_GROUP_DEPTH));
    }
    // Decoding the group has already created its entries; each next message fills one, in the
    // container's order, which is also the order writeWithMembers sends.
    for (auto& entry : group->group) entry.second = readAt(depth);
}

// Reads and drops count messages with everything that belongs to them, without recursion.
void StreamMessageReader::skipPackets(std::uint64_t count) {
    while (count > 0) {
        --count;
        const auto message = StreamMessageParser::parseMessage(readPacket());
        if (const auto group = std::dynamic_pointer_cast<MessageGroup>(message)) {
            // Nested members join the same count: with 2 to skip, a first message that is a group
            // of 3 leaves 1 + 3 = 4.
            count += group->group.size();
        } else if (const auto packetized = std::dynamic_pointer_cast<PacketizedData>(message)) {
            // Chunks are slices of a packet and have no trailer of their own, so they are read
            // without parsing.
            for (std::uint32_t i = 0; i < packetized->numPackets; ++i) readPacket();
        }
    }
}

std::shared_ptr<ADatatype> StreamMessageReader::parsePacketizedData(const PacketizedData& announcement) {
    const std::uint64_t total = announcement.totalSize;
    // An oversized announcement is not refused at once: its chunks are still read, without being
    // stored, and the error follows after the loop.
    const bool tooLarge = total > maxPacketizedSize;
    // Chunks are kept as received while each lies right after the one before in one buffer; the
    // first that does not turns them into a copy.
    std::vector<OwnedPacket> inPlace;
    std::vector<std::uint8_t> bytes;
    bool contiguous = !tooLarge;
    std::uint64_t received = 0;
    // The offset at is the chunk's position in the joined packet. With a total of 100, a chunk of
    // 20 bytes at 90 adds only 10.
    const auto copyIn = [&](const OwnedPacket& chunk, std::uint64_t at) {
        // Never hold more than the announced (and accepted) total, whatever the chunks say.
        if (at >= total) return;
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.getLength(), total - at));
        if (take > 0) bytes.insert(bytes.end(), chunk.getData(), chunk.getData() + take);
    };
    for (std::uint32_t i = 0; i < announcement.numPackets; ++i) {
        OwnedPacket chunk = readPacket();
        const std::uint64_t length = chunk.getLength();
        // An empty chunk adds nothing and must not end the in-place case through an unrelated
        // address.
        if (length == 0) continue;
        if (contiguous) {
            // If the first chunk starts at address A and 1000 bytes are received, the next one
            // must start at A + 1000.
            const bool follows = inPlace.empty() || chunk.getData() == inPlace.front().getData() + received;
            // A chunk that would pass the announced total, or that carries a descriptor, also ends
            // the in-place case.
            if (follows && received + length <= total && chunk.getFd() < 0) {
                inPlace.push_back(std::move(chunk));
                received += length;
                continue;
            }
            contiguous = false;
            // Room for the announced total is taken only once a chunk shows data is coming: an
            // announcement alone must not make the host reserve up to the limit.
            bytes.reserve(total);
            // The chunks kept so far are copied from offset 0, so bytes is complete up to the
            // current chunk before that one is added.
            std::uint64_t at = 0;
            for (const auto& kept : inPlace) {
                copyIn(kept, at);
                at += kept.getLength();
            }
            inPlace.clear();
        }
        if (!tooLarge) {
            if (bytes.capacity() == 0) bytes.reserve(total);
            copyIn(chunk, received);
        }
        // Counts the full length even where copyIn cut it, so that excess data shows up in the
        // comparison with the total.
        received += length;
    }
    if (tooLarge) {
        throw std::runtime_error(fmt::format("ZiprailInHost: Packetized data too large. Announced size: {}, limit: {}.",
                                             total, maxPacketizedSize));
    }
    // The in-place case below relies on this too: equal sizes mean the chunks cover exactly total
    // bytes from the first one's start.
    if (received != total) {
        throw std::runtime_error(fmt::format(
            "ZiprailInHost: Data size mismatch. Expected size: {}, but received size: {}.", total, received));
    }
    // A total of 0 without data has no first chunk to point at; it goes on as an empty vector,
    // which the trailer check refuses.
    if (contiguous && !inPlace.empty()) {
        std::uint8_t* start = inPlace.front().getData();
        // The deleter shares ownership of the chunks, so their memory stays valid until the joined
        // packet is released.
        auto held = std::make_shared<std::vector<OwnedPacket>>(std::move(inPlace));
        // The whole is freed by freeing its chunks, each of which holds its share of the buffer.
        return StreamMessageParser::parseMessage(OwnedPacket(start, static_cast<std::uint32_t>(total), -1,
                                                             [held](std::uint8_t*) { held->clear(); }));
    }
    return StreamMessageParser::parseMessage(std::move(bytes));
}

std::optional<PacketizedAnnouncement> readPacketizedAnnouncement(const PacketView& packet) noexcept {
    // The trailer's end marker and type first, quietly: most packets asked about are not
    // announcements (chunks, ordinary messages), which the full parser would log as damaged.
    constexpr std::size_t trailerSize = StreamMessageParser::TRAILER_SIZE;
    constexpr std::size_t markerSize = sizeof(StreamMessageParser::END_MARKER);
    if (packet.data == nullptr || packet.length < trailerSize) return std::nullopt;
    const std::uint8_t* trailer = packet.data + packet.length - trailerSize;
    if (std::memcmp(trailer + trailerSize - markerSize, StreamMessageParser::END_MARKER, markerSize) != 0)
        return std::nullopt;
    // The top byte is widened to unsigned first, since a byte promoted to int and shifted by 24
    // could reach the sign bit.
    const std::uint32_t datatype = trailer[0] | (trailer[1] << 8) | (trailer[2] << 16) |
                                   (static_cast<std::uint32_t>(trailer[3]) << 24);  // little-endian
    if (datatype != static_cast<std::uint32_t>(DatatypeEnum::PacketizedData)) return std::nullopt;
    // A matching marker and type do not prove that the metadata decodes, and no exception may
    // leave a noexcept function.
    try {
        const auto message = std::dynamic_pointer_cast<PacketizedData>(StreamMessageParser::parseMessage(&packet));
        if (!message) return std::nullopt;
        return PacketizedAnnouncement{message->numPackets, message->totalSize};
    } catch (...) {
        return std::nullopt;
    }
}

// Returns 1 and fills both outputs for an announcement; on 0 the outputs are left untouched. The
// pointers must not be null when the packet is an announcement.
int planPacketizedReceive(const std::uint8_t* data, std::uint32_t length, std::uint32_t* packets,
                          std::uint64_t* totalSize) noexcept {
    const auto announcement = readPacketizedAnnouncement(PacketView{data, length, -1});
    if (!announcement) return 0;
    *packets = announcement->packets;
    *totalSize = announcement->totalSize;
    return 1;
}

namespace {

// Walks the whole tree of nested groups; a message that is not a group has no members and ends the
// walk.
void checkGroupMembers(const ADatatype& message) {
    const auto* group = dynamic_cast<const MessageGroup*>(&message);
    if (group == nullptr) return;
    for (const auto& [name, member] : group->group) {
        if (!member) throw std::runtime_error(fmt::format("MessageGroup member '{}' holds no message", name));
        checkGroupMembers(*member);
    }
}

// The reader reads a group's members recursively, so a nested group's members follow it.
void writeWithMembers(
    const ADatatype& message,
    const std::function<void(std::span<const std::uint8_t>, const std::vector<std::uint8_t>&)>& write,
    const StreamGroupSteps& steps) {
    // A message without data is written with an empty payload, not skipped, because its metadata
    // still has to be sent.
    const std::span<const std::uint8_t> payload =
        message.data ? std::as_const(*message.data).getData() : std::span<const std::uint8_t>{};
    write(payload, StreamMessageParser::serializeMetadata(message));
    if (const auto* group = dynamic_cast<const MessageGroup*>(&message)) {
        // The steps are optional. groupWritten comes after the group's own packet, memberNext
        // before each member's, nested ones included.
        if (steps.groupWritten) steps.groupWritten(group->group.size());
        for (const auto& [name, member] : group->group) {
            if (steps.memberNext) steps.memberNext(name);
            // The member is dereferenced without a test, which holds because checkGroupMembers has
            // already run over the tree.
            writeWithMembers(*member, write, steps);
        }
    }
}

}  // namespace

void writeStreamMessage(
    const ADatatype& message,
    const std::function<void(std::span<const std::uint8_t>, const std::vector<std::uint8_t>&)>& write) {
    writeStreamMessage(message, write, StreamGroupSteps{});
}

void writeStreamMessage(
    const ADatatype& message,
    const std::function<void(std::span<const std::uint8_t>, const std::vector<std::uint8_t>&)>& write,
    const StreamGroupSteps& steps) {
    // Checked in full before the first write, so an empty member deep in the tree is reported
    // while nothing has been sent.
    checkGroupMembers(message);
    writeWithMembers(message, write, steps);
}

// Gives the announcement first, then the chunks in order: 10 bytes in chunks of 4 become an
// announcement of 3 packets and chunks of 4, 4 and 2 bytes. An empty packet gives the announcement
// alone.
std::vector<std::vector<std::uint8_t>> splitIntoPackets(std::span<const std::uint8_t> packet, std::uint32_t chunkSize) {
    if (chunkSize == 0) throw std::invalid_argument("Chunk size must be positive");
    if (packet.size() > UINT32_MAX) throw std::invalid_argument("Packet too large to split (more than 4 GiB - 1)");
    const auto total = static_cast<std::uint32_t>(packet.size());
    // Rounds up without adding to total first, which could overflow 32 bits for a packet near the
    // limit.
    const std::uint32_t count = total / chunkSize + (total % chunkSize != 0 ? 1 : 0);
    std::vector<std::vector<std::uint8_t>> packets;
    packets.reserve(count + 1);
    const PacketizedData announcement(count, total);
    packets.push_back(StreamMessageParser::serializeMetadata(announcement));
    // Stepping by the remaining length lands exactly on total; adding a full chunkSize could wrap
    // around and loop again.
    for (std::uint32_t offset = 0; offset < total; offset += std::min(chunkSize, total - offset)) {
        const auto length = std::min(chunkSize, total - offset);
        packets.emplace_back(packet.begin() + offset, packet.begin() + offset + length);
    }
    return packets;
}

}  // namespace tavk
