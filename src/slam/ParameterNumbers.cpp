/*
 * Reads parameter text as finite doubles and narrows doubles to ints, answering unusable input
 * with an empty optional.
 */
#include "slam/ParameterNumbers.hpp"

#include <cmath>
#include <stdexcept>

#include "tavk/serialization/JsonInteger.hpp"

namespace tavk::impl {

std::optional<double> finiteParameterNumber(const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Trailing text is refused because "12px" stops at used = 2 of 4 characters; "nan" parses but
    // is not finite.
    if (used == 0 || used != text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int> intParameter(double value) {
    using namespace utility::serialization;
    if (integerRefusal<int>(nlohmann::json(value), Fraction::truncated)) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace tavk::impl
