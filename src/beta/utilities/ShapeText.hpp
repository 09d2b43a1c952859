#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavk::beta::utilities {

/// A shape as Python writes a tuple: (2, 3, 4), (5,) or ().
inline std::string shapeText(const std::vector<std::uint64_t>& shape) {
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    if (shape.size() == 1) text += ",";
    return text + ")";
}

}  // namespace tavk::beta::utilities
