#pragma once
// The decoding rule shared by every received message class, and its registration.
// Include in the .cpp of a message class (it pulls in libnop):
//
//     TAVK_REGISTER_DATATYPE_DECODER(NNData)   // at namespace tavk scope, DatatypeEnum::NNData
//
// registers parseDatatype<NNData> for DatatypeEnum::NNData with StreamMessageParser.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tavk/serialization/StreamMessageParser.hpp"
#include "tavk/serialization/Wire.hpp"

namespace tavk {

/// Creates T with its defaults, reads its member list from the metadata (bounded by `size`;
/// bytes after the structure are ignored) and gives it `payload`. Throws std::runtime_error
/// with the libnop status text on failure.
template <class T>
std::shared_ptr<T> parseDatatype(const std::uint8_t* metadata, std::size_t size,
                                 const std::shared_ptr<Memory>& payload) {
    auto message = std::make_shared<T>();
    utility::deserialize<SerializationType::LIBNOP_BYTES>(metadata, size, *message);
    message->data = payload;
    return message;
}

}  // namespace tavk

#define TAVK_REGISTER_DATATYPE_DECODER(Class)                                                                       \
    [[maybe_unused]] static const bool tavkDecoderRegistered##Class = ::tavk::StreamMessageParser::registerDecoder( \
        ::tavk::DatatypeEnum::Class,                                                                                \
        [](const std::uint8_t* metadata, std::size_t size, const std::shared_ptr<::tavk::Memory>& payload)          \
            -> std::shared_ptr<::tavk::ADatatype> { return ::tavk::parseDatatype<Class>(metadata, size, payload); });
