#pragma once
// Shared bodies of the message and record classes' serialize and str operations.
//
// A message whose wire form is exactly its member list defines destructor, serialize and its
// decoder registration in one line, and a record with a member list its display text in one:
//
//     namespace tavk {
//     TAVK_DEFINE_MESSAGE_SERIALIZATION(StereoDepthConfig)
//     TAVK_DEFINE_STR(StereoDepthConfig)
//     TAVK_DEFINE_STR(StereoDepthConfig::AlgorithmControl)
//     }
//
// Classes with more to do in serialize call detail::writeMetadata / detail::displayText.

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/serialization/DatatypeDecoder.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/Wire.hpp"
#include "tavk/utility/JsonDisplay.hpp"

namespace tavk::detail {

/// Replaces `metadata` with the wire form of `object`; on a writer failure (std::runtime_error
/// with the libnop status text) the caller's vector is left as it was.
template <class T>
void writeMetadata(const T& object, std::vector<std::uint8_t>& metadata) {
    std::vector<std::uint8_t> bytes;
    utility::serialize<SerializationType::LIBNOP_BYTES>(object, bytes);
    metadata = std::move(bytes);
}

/// The indented display text of the record's JSON form.
template <class T>
std::string displayText(const T& object) {
    nlohmann::json j;
    to_json(j, object);
    return utility::jsonDisplay(j, 0, 4);
}

}  // namespace tavk::detail

/// Destructor, serialize (member list in wire form, tag DatatypeEnum::Class) and decoder
/// registration of a message class; use at the namespace scope of the class.
#define TAVK_DEFINE_MESSAGE_SERIALIZATION(Class)                                                       \
    TAVK_REGISTER_DATATYPE_DECODER(Class)                                                              \
    Class::~Class() = default;                                                                         \
    void Class::serialize(std::vector<std::uint8_t>& metadata, ::tavk::DatatypeEnum& datatype) const { \
        ::tavk::detail::writeMetadata(*this, metadata);                                                \
        datatype = ::tavk::DatatypeEnum::Class;                                                        \
    }

/// `str()` of a record: the display text of its JSON form. `Class` may be a nested name.
#define TAVK_DEFINE_STR(Class)                     \
    std::string Class::str() const {               \
        return ::tavk::detail::displayText(*this); \
    }
