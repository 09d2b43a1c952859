#pragma once
// Shared bodies of the message classes' serialize and str operations.

#include <cstdint>
#include <string>
#include <vector>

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
