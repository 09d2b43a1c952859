#pragma once

#include "utility/InternalApi.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace foxglove {

/// Standard base64 with "=" padding and no line breaks.
TAVK_INTERNAL_API std::string base64Encode(const uint8_t* data, size_t size);
inline std::string base64Encode(const std::vector<uint8_t>& bytes) {
    return base64Encode(bytes.data(), bytes.size());
}

/// Decodes standard padded base64; throws std::runtime_error on a malformed text.
TAVK_INTERNAL_API std::vector<uint8_t> base64Decode(std::string_view text);

}  // namespace foxglove
