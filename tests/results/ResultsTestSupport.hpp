#pragma once
// Helpers shared by the result-message tests.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/ADatatype.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

namespace results_test {

using Bytes = std::vector<std::uint8_t>;

/// Concatenates byte pieces.
inline Bytes cat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/// libnop float: 0x88 and the four little-endian bytes.
inline Bytes f32(float value) {
    Bytes out{0x88, 0, 0, 0, 0};
    std::memcpy(out.data() + 1, &value, 4);
    return out;
}

/// The Buffer members of a default message in the order sequenceNum, ts, tsDevice, tsSystem.
inline const Bytes DEFAULT_BUFFER{0x00, 0xB9, 0x02, 0x00, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xBE};
/// Zero timestamp.
inline const Bytes ZERO_TS{0xB9, 0x02, 0x00, 0x00};

inline Bytes metadataOf(const tavk::ADatatype& message, tavk::DatatypeEnum* type = nullptr) {
    Bytes metadata;
    tavk::DatatypeEnum datatype{};
    message.serialize(metadata, datatype);
    if (type != nullptr) *type = datatype;
    return metadata;
}

/// Sends the message through a stream packet (payload, metadata, trailer) and parses it back.
template <class M>
std::shared_ptr<M> throughPacket(const M& message) {
    const auto payload = message.getData();
    Bytes packet(payload.begin(), payload.end());
    const auto tail = tavk::StreamMessageParser::serializeMetadata(message);
    packet.insert(packet.end(), tail.begin(), tail.end());
    return std::dynamic_pointer_cast<M>(tavk::StreamMessageParser::parseMessage(std::move(packet)));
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

}  // namespace results_test
