#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <optional>
#include <string>
#include <unordered_map>

#include "tavk/common/HousingCoordinateSystem.hpp"

namespace tavk {

/// Per device model (its product name), the points of its housing frames in millimetres,
/// all relative to the model's VESA_A mount.
using HousingCoordinates =
    std::unordered_map<std::string, std::unordered_map<HousingCoordinateSystem, std::array<float, 3>>>;

/// The table of the shipped device models, built when the library loads.
TAVK_API const HousingCoordinates& getHousingCoordinates();

/// The point of `system` on the housing `productName` (exact name), or nothing when either is not listed.
TAVK_API std::optional<std::array<float, 3>> getHousingPoint(const std::string& productName, HousingCoordinateSystem system);

}  // namespace tavk
