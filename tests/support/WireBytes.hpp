#pragma once
// Byte builders for writing golden wire bytes in tests (libnop encoding).

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace wirebytes {

using Bytes = std::vector<std::uint8_t>;

/// Concatenates byte pieces.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/// Float: 0x88 and the four little-endian bytes.
inline Bytes f32(float v) {
    Bytes b{0x88, 0, 0, 0, 0};
    std::memcpy(&b[1], &v, 4);
    return b;
}

/// Double: 0x89 and the eight little-endian bytes.
inline Bytes f64(double v) {
    Bytes b{0x89, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(&b[1], &v, 8);
    return b;
}

/// Structure header with its member count.
inline Bytes structure(std::uint8_t count) {
    return {0xB9, count};
}

/// Array header with its element count.
inline Bytes array(std::uint8_t count) {
    return {0xBA, count};
}

/// Empty optional.
inline const Bytes NIL{0xBE};

}  // namespace wirebytes
