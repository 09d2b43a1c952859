#pragma once
// Run-time choice between the three byte forms of a member-list record. Pulls in libnop and
// nlohmann json: include only where records are encoded.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/SerializationType.hpp"
#include "tavk/serialization/Wire.hpp"

namespace tavk::utility {

/// Writes `object` in `type` form. The libnop form appends to `bytes`; the JSON text and
/// MessagePack forms replace its content. Any other type throws std::invalid_argument
/// "Unknown serialization type" and leaves `bytes` untouched.
template <class T>
bool serialize(const T& object, std::vector<std::uint8_t>& bytes, SerializationType type) {
    switch (type) {
        case SerializationType::LIBNOP_BYTES:
            return serialize<SerializationType::LIBNOP_BYTES>(object, bytes);
        case SerializationType::JSON_TEXT:
            return serialize<SerializationType::JSON_TEXT>(object, bytes);
        case SerializationType::JSON_MESSAGEPACK:
            return serialize<SerializationType::JSON_MESSAGEPACK>(object, bytes);
    }
    throw std::invalid_argument("Unknown serialization type");
}

}  // namespace tavk::utility
