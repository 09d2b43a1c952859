#pragma once

#include <cstdint>

namespace tavk {

/// The byte forms a record can be written in.
enum class SerializationType : std::int32_t {
    LIBNOP_BYTES = 0,      ///< libnop structure (device wire form)
    JSON_TEXT = 1,         ///< JSON value dumped as compact text
    JSON_MESSAGEPACK = 2,  ///< JSON value encoded as MessagePack
};

}  // namespace tavk
