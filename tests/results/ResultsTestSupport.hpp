#pragma once
// Helpers shared by the result-message tests.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "support/WireBytes.hpp"
#include "tavk/pipeline/datatype/ADatatype.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

namespace results_test {

using wirebytes::Bytes;
using wirebytes::cat;
using wirebytes::f32;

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
