#include "tavk/serialization/Json.hpp"

#include <bit>
#include <cmath>
#include <string>

namespace tavk::utility::serialization::detail {

namespace {

std::string numberText(double value, const nlohmann::json& j) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return j.dump();
}

}  // namespace

void checkFloatFitsInteger(const nlohmann::json& j, std::int64_t min, std::uint64_t max, const char* key) {
    if (!j.is_number_float()) return;
    const double value = j.get<double>();
    // Both ends are exact in a double: min is 0 or -2^(n-1), max + 1 is 2^n or 2^(n-1).
    const double lowest = static_cast<double>(min);
    const double beyond = static_cast<double>(max / 2 + 1) * 2.0;
    const double whole = std::trunc(value);  // NaN stays NaN and fails both comparisons
    if (whole >= lowest && whole < beyond) return;
    const int bits = static_cast<int>(std::bit_width(max)) + (min < 0 ? 1 : 0);
    throw nlohmann::json::out_of_range::create(
        406,
        "number " + numberText(value, j) + " does not fit the " + std::to_string(bits) + "-bit " +
            (min < 0 ? "signed" : "unsigned") + " integer of '" + key + "'",
        &j);
}

}  // namespace tavk::utility::serialization::detail
