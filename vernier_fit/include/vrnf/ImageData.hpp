#pragma once

#include "vrnf/Export.hpp"

#include <cstdint>
#include <vector>

namespace vrnf {

/// Pixel layout of an ImageData; the value is the number of channels.
enum class ImageFormat : uint32_t {
    GRAY = 1,  ///< one 8-bit channel
    BGR = 3,   ///< three interleaved 8-bit channels, blue, green, red
};

/// An image handed across the library boundary: rows stored one after another without gaps,
/// width x height x channels bytes in all.
struct VRNF_API ImageData {
    std::vector<uint8_t> data;               ///< the pixels, row after row
    uint32_t width = 0;                      ///< columns, in pixels
    uint32_t height = 0;                     ///< rows, in pixels
    ImageFormat format = ImageFormat::GRAY;  ///< channels per pixel and their order
};

}  // namespace vrnf
