/*
 * Decides whether a JSON number can be stored in an integer type of a given range, and words the
 * refusal when it cannot. integerRefusal returns nothing for an accepted value and the reason as
 * text otherwise; checkFloatFitsInteger turns that reason into the library's out_of_range error
 * with the key added.
 */
#include "tavk/serialization/Json.hpp"

#include <bit>
#include <cmath>
#include <string>

namespace tavk::utility::serialization {

namespace {

// dump() writes NaN and the infinities as null, so they are spelled out here for the error text.
std::string numberText(const nlohmann::json& j) {
    if (j.is_number_float()) {
        const double value = j.get<double>();
        if (std::isnan(value)) return "NaN";
        if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    }
    return j.dump();
}

std::string integerName(std::int64_t min, std::uint64_t max) {
    // The sign takes one bit more: max 127 with min -128 gives 7 + 1 = 8, max 255 with min 0 gives
    // 8.
    const int bits = static_cast<int>(std::bit_width(max)) + (min < 0 ? 1 : 0);
    return std::to_string(bits) + "-bit " + (min < 0 ? "signed" : "unsigned") + " integer";
}

bool floatFits(double value, std::int64_t min, std::uint64_t max) {
    // Both ends are exact in a double: min is 0 or -2^(n-1), max + 1 is 2^n or 2^(n-1).
    const double lowest = static_cast<double>(min);
    // Halving first keeps max + 1 from wrapping at the largest 64-bit value: 255 gives (127 + 1) *
    // 2 = 256.
    const double beyond = static_cast<double>(max / 2 + 1) * 2.0;
    const double whole = std::trunc(value);  // NaN stays NaN and fails every comparison
    return whole >= lowest && whole < beyond;
}

}  // namespace

std::optional<std::string> integerRefusal(const nlohmann::json& j, std::int64_t min, std::uint64_t max,
                                          Fraction fraction) {
    // A value that is not a number takes none of the branches and is not refused.
    bool fits = true;
    if (j.is_number_unsigned()) {
        fits = j.get<std::uint64_t>() <= max;
    } else if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        // A negative v is settled before the cast, which would turn it into a huge unsigned value.
        fits = v >= min && (v < 0 || static_cast<std::uint64_t>(v) <= max);
    } else if (j.is_number_float()) {
        const double v = j.get<double>();
        // NaN and the infinities skip this message and fail the range check below instead.
        if (fraction == Fraction::refused && std::isfinite(v) && std::trunc(v) != v) {
            return "number " + numberText(j) + " is not a whole number for the " + integerName(min, max);
        }
        fits = floatFits(v, min, max);
    }
    if (fits) return std::nullopt;
    return "number " + numberText(j) + " does not fit the " + integerName(min, max);
}

namespace detail {

void checkFloatFitsInteger(const nlohmann::json& j, std::int64_t min, std::uint64_t max, const char* key) {
    if (!j.is_number_float()) return;
    if (auto why = integerRefusal(j, min, max, Fraction::truncated)) {
        throw nlohmann::json::out_of_range::create(406, *why + " of '" + key + "'", &j);
    }
}

}  // namespace detail
}  // namespace tavk::utility::serialization
