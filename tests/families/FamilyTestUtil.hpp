#pragma once
// Small helpers of the message-family tests: wire bytes, packets, JSON key lists.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/WireBytes.hpp"
#include "tavk/pipeline/datatype/ADatatype.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

namespace familytest {

using wirebytes::Bytes;
using wirebytes::cat;

/// Metadata and datatype as the message's serialize writes them.
inline Bytes metadataOf(const tavk::ADatatype& message, tavk::DatatypeEnum* datatype = nullptr) {
    Bytes bytes;
    tavk::DatatypeEnum type = tavk::DatatypeEnum::ADatatype;
    message.serialize(bytes, type);
    if (datatype != nullptr) *datatype = type;
    return bytes;
}

/// A whole stream packet: payload, then metadata and trailer.
inline Bytes packetOf(const tavk::ADatatype& message, const Bytes& payload = {}) {
    Bytes packet = payload;
    const auto tail = tavk::StreamMessageParser::serializeMetadata(message);
    packet.insert(packet.end(), tail.begin(), tail.end());
    return packet;
}

/// A packet with the given metadata bytes and datatype (no payload).
inline Bytes rawPacket(const Bytes& metadata, std::int32_t datatype, const Bytes& payload = {}) {
    Bytes packet = cat({payload, metadata});
    for (const auto v : {datatype, static_cast<std::int32_t>(metadata.size())}) {
        for (int i = 0; i < 4; ++i)
            packet.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    }
    packet.insert(packet.end(), std::begin(tavk::StreamMessageParser::END_MARKER),
                  std::end(tavk::StreamMessageParser::END_MARKER));
    return packet;
}

template <class T>
std::shared_ptr<T> parseAs(Bytes packet) {
    auto message = tavk::StreamMessageParser::parseMessage(std::move(packet));
    auto typed = std::dynamic_pointer_cast<T>(message);
    if (!typed) throw std::runtime_error("parsed message has another class");
    return typed;
}

inline std::vector<std::string> keysOf(const nlohmann::json& j) {
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    return keys;
}

template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace familytest

#include <cstring>
#include <deque>

#include "tavk/serialization/StreamMessageReader.hpp"

namespace familytest {

inline tavk::OwnedPacket ownedPacket(const Bytes& bytes) {
    auto* data = new std::uint8_t[bytes.empty() ? 1 : bytes.size()];
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    return tavk::OwnedPacket(data, static_cast<std::uint32_t>(bytes.size()), -1, [](std::uint8_t* p) { delete[] p; });
}

/// A stream of packets held in memory; reading past the end throws.
struct FakeStream {
    std::deque<Bytes> packets;

    tavk::StreamMessageReader::ReadPacket reader() {
        return [this] {
            if (packets.empty()) throw std::runtime_error("stream empty");
            auto packet = ownedPacket(packets.front());
            packets.pop_front();
            return packet;
        };
    }
    /// Writes the message as a sender does (group members after their group).
    void send(const tavk::ADatatype& message) {
        tavk::writeStreamMessage(message, [this](std::span<const std::uint8_t> payload, const Bytes& metadata) {
            Bytes packet(payload.begin(), payload.end());
            packet.insert(packet.end(), metadata.begin(), metadata.end());
            packets.push_back(std::move(packet));
        });
    }
};

}  // namespace familytest
