#include "tavk/serialization/StreamMessageReader.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/PacketizedData.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

namespace tavk {

StreamMessageReader::StreamMessageReader(ReadPacket readPacket, std::uint64_t maxPacketizedSize)
    : readPacket(std::move(readPacket)), maxPacketizedSize(maxPacketizedSize) {}

std::shared_ptr<ADatatype> StreamMessageReader::read() {
    return readAt(0);
}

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
    parseMessageGroupAt(group, 1);
}

void StreamMessageReader::parseMessageGroupAt(const std::shared_ptr<MessageGroup>& group, int depth) {
    // Members are read recursively; a peer's nesting must not decide how deep the stack goes.
    if (depth > MAX_GROUP_DEPTH) {
        skipPackets(group->group.size());
        throw std::runtime_error(
            fmt::format("MessageGroup nested deeper than {} levels; its packets were dropped", MAX_GROUP_DEPTH));
    }
    for (auto& entry : group->group) entry.second = readAt(depth);
}

// Reads and drops count messages with everything that belongs to them, without recursion.
void StreamMessageReader::skipPackets(std::uint64_t count) {
    while (count > 0) {
        --count;
        const auto message = StreamMessageParser::parseMessage(readPacket());
        if (const auto group = std::dynamic_pointer_cast<MessageGroup>(message)) {
            count += group->group.size();
        } else if (const auto packetized = std::dynamic_pointer_cast<PacketizedData>(message)) {
            for (std::uint32_t i = 0; i < packetized->numPackets; ++i) readPacket();
        }
    }
}

std::shared_ptr<ADatatype> StreamMessageReader::parsePacketizedData(const PacketizedData& announcement) {
    const std::uint64_t total = announcement.totalSize;
    const bool tooLarge = total > maxPacketizedSize;
    std::vector<std::uint8_t> bytes;
    std::uint64_t received = 0;
    for (std::uint32_t i = 0; i < announcement.numPackets; ++i) {
        const OwnedPacket chunk = readPacket();
        const std::uint64_t length = chunk.getLength();
        // Room for the announced total is taken only once a chunk shows data is coming: an
        // announcement alone must not make the host reserve up to the limit.
        if (i == 0 && !tooLarge) bytes.reserve(total);
        // Never hold more than the announced (and accepted) total, whatever the chunks say.
        if (!tooLarge && received < total) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(length, total - received));
            if (take > 0) bytes.insert(bytes.end(), chunk.getData(), chunk.getData() + take);
        }
        received += length;
    }
    if (tooLarge) {
        throw std::runtime_error(fmt::format("ZiprailInHost: Packetized data too large. Announced size: {}, limit: {}.",
                                             total, maxPacketizedSize));
    }
    if (received != total) {
        throw std::runtime_error(fmt::format(
            "ZiprailInHost: Data size mismatch. Expected size: {}, but received size: {}.", total, received));
    }
    return StreamMessageParser::parseMessage(std::move(bytes));
}

namespace {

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
    const std::function<void(std::span<const std::uint8_t>, const std::vector<std::uint8_t>&)>& write) {
    const std::span<const std::uint8_t> payload =
        message.data ? std::as_const(*message.data).getData() : std::span<const std::uint8_t>{};
    write(payload, StreamMessageParser::serializeMetadata(message));
    if (const auto* group = dynamic_cast<const MessageGroup*>(&message)) {
        for (const auto& entry : group->group) writeWithMembers(*entry.second, write);
    }
}

}  // namespace

void writeStreamMessage(
    const ADatatype& message,
    const std::function<void(std::span<const std::uint8_t>, const std::vector<std::uint8_t>&)>& write) {
    checkGroupMembers(message);
    writeWithMembers(message, write);
}

std::vector<std::vector<std::uint8_t>> splitIntoPackets(std::span<const std::uint8_t> packet, std::uint32_t chunkSize) {
    if (chunkSize == 0) throw std::invalid_argument("Chunk size must be positive");
    if (packet.size() > UINT32_MAX) throw std::invalid_argument("Packet too large to split (more than 4 GiB - 1)");
    const auto total = static_cast<std::uint32_t>(packet.size());
    const std::uint32_t count = total / chunkSize + (total % chunkSize != 0 ? 1 : 0);
    std::vector<std::vector<std::uint8_t>> packets;
    packets.reserve(count + 1);
    const PacketizedData announcement(count, total);
    packets.push_back(StreamMessageParser::serializeMetadata(announcement));
    for (std::uint32_t offset = 0; offset < total; offset += std::min(chunkSize, total - offset)) {
        const auto length = std::min(chunkSize, total - offset);
        packets.emplace_back(packet.begin() + offset, packet.begin() + offset + length);
    }
    return packets;
}

}  // namespace tavk
