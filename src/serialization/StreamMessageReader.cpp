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
    auto message = StreamMessageParser::parseMessage(readPacket());
    if (auto group = std::dynamic_pointer_cast<MessageGroup>(message)) {
        parseMessageGroup(group);
        return group;
    }
    if (const auto packetized = std::dynamic_pointer_cast<PacketizedData>(message)) {
        return parsePacketizedData(*packetized);
    }
    return message;
}

void StreamMessageReader::parseMessageGroup(const std::shared_ptr<MessageGroup>& group) {
    for (auto& entry : group->group) entry.second = read();
}

std::shared_ptr<ADatatype> StreamMessageReader::parsePacketizedData(const PacketizedData& announcement) {
    const std::uint64_t total = announcement.totalSize;
    const bool tooLarge = total > maxPacketizedSize;
    std::vector<std::uint8_t> bytes;
    if (!tooLarge) bytes.reserve(total);
    std::uint64_t received = 0;
    for (std::uint32_t i = 0; i < announcement.numPackets; ++i) {
        const OwnedPacket chunk = readPacket();
        const std::uint64_t length = chunk.getLength();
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
