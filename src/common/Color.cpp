#include "tavk/common/Color.hpp"

#include <stdexcept>

namespace tavk {
namespace {

float checked(float value) {
    // Written so that NaN passes, as a plain range test lets it through.
    if (value < -0.000001f || value > 1.000001f)
        throw std::invalid_argument("Color values should be in range [0.0, 1.0]");
    return value;
}

}  // namespace

Color::Color(float r, float g, float b, float a) : r(checked(r)), g(checked(g)), b(checked(b)), a(checked(a)) {}

}  // namespace tavk
