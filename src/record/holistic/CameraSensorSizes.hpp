#pragma once

#include "utility/InternalApi.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavk::utility {

/// Output sizes (width, height) that a recording may use, by sensor name as the device reports it.
TAVK_INTERNAL_API extern const std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> cameraSensorResolutions;

/// Shrinks `width` and `height` (starting at the camera's largest size) towards the smallest
/// listed size of `sensorName` that still holds the requested size, each dimension on its own.
/// A sensor that is not listed keeps the largest size.
TAVK_INTERNAL_API void limitToSensorSizes(const std::string& sensorName, uint32_t requestedWidth, uint32_t requestedHeight,
                        uint32_t& width, uint32_t& height);

}  // namespace tavk::utility
