#pragma once

#include <array>

namespace vrnf {

/// The transpose of a 3 x 3 matrix: turns row-major into column-major order and back.
constexpr std::array<double, 9> transpose3x3(const std::array<double, 9>& in) {
    std::array<double, 9> out{};
    for(int r = 0; r < 3; ++r) {
        for(int c = 0; c < 3; ++c) out[3 * c + r] = in[3 * r + c];
    }
    return out;
}

}  // namespace vrnf
