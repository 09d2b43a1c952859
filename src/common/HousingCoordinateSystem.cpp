/*
 * Turns a HousingCoordinateSystem into its name, reading 0 to 29 as three groups of ten letters,
 * so 12 gives FRONT_CAM_C.
 */
#include "tavk/common/HousingCoordinateSystem.hpp"

namespace tavk {

std::string toString(HousingCoordinateSystem system) {
    const auto value = static_cast<int32_t>(system);
    if (value == -1) return "AUTO";
    if (value == 30) return "IMU";
    if (value < 0 || value >= 30) return "UNKNOWN";
    static const char* const prefixes[] = {"CAM_", "FRONT_CAM_", "VESA_"};
    return prefixes[value / 10] + std::string(1, static_cast<char>('A' + value % 10));
}

}  // namespace tavk
