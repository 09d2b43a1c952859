#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>

namespace tavk {

/// Device platform generation.
enum class Platform : std::int32_t {
    QRNC2 = 0,  ///< QRNC2: booted by the host with the firmware image the library carries
    QRNC3 = 1,  ///< QRNC3: a firmware session is opened through the device's gate service
    QRNC4 = 2   ///< QRNC4 (runs NorvaneOS): a firmware session is opened through its gate service
};

/// "QRNC2", "QRNC3" or "QRNC4"; other values throw std::invalid_argument "Unknown platform".
TAVK_API std::string platform2string(Platform platform);
/// The three names in any letter case; others throw std::invalid_argument "Unknown platform: <text>".
TAVK_API Platform string2platform(const std::string& platform);

}  // namespace tavk
