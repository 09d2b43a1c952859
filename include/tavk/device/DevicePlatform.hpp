#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>

namespace tavk {

/// Device platform generation.
enum class Platform : std::int32_t { QRNC2 = 0, QRNC3 = 1, QRNC4 = 2 };

/// "QRNC2", "QRNC3" or "QRNC4"; other values throw std::invalid_argument "Unknown platform".
TAVK_API std::string platform2string(Platform platform);
/// The three names in any letter case; others throw std::invalid_argument "Unknown platform: <text>".
TAVK_API Platform string2platform(const std::string& platform);

}  // namespace tavk
