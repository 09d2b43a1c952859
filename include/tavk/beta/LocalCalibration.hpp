#pragma once

#include "tavk/utility/Export.hpp"
// What a device's own calibration says about its origin camera, for the checks a multi-device
// calibration makes before it reaches the devices.

#include <optional>

#include "tavk/beta/MultiDeviceCalibrationHandler.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/device/DevicePlatform.hpp"

namespace tavk::beta {

/// QRNC2 calibrations take their lowest-id camera as origin; later platforms follow each
/// camera's extrinsics link to the camera that links nowhere. The functions of the result keep
/// their own copy of the calibration. Without a calibration nothing is available.
TAVK_API LocalCalibrationOrigin describeLocalCalibration(const std::optional<EepromData>& calibration, Platform platform);

}  // namespace tavk::beta
