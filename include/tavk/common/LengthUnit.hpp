#pragma once

#include <cstdint>

namespace tavk {

enum class LengthUnit : std::int32_t { METER = 0, CENTIMETER = 1, MILLIMETER = 2, INCH = 3, FOOT = 4, CUSTOM = 5 };

}  // namespace tavk
