#pragma once

#include "utility/InternalApi.hpp"
// A new device calibration from the camera poses the calibration library found.

#include <map>
#include <vector>

#include "calibration/VrnfUtils.hpp"

namespace tavk::node::detail {

/// The calibration `current` with its extrinsics chain (and, when `housingBase`, its housing
/// extrinsics) rewritten from base-to-camera `poses` (metres). Chain cameras without a pose keep
/// their `reference` geometry relative to the depth reference camera of a stereo pair.
TAVK_INTERNAL_API CalibrationHandler assembleVernierFit(const CalibrationHandler& current, const CalibrationHandler& reference,
                                      const std::vector<CameraBoardSocket>& socketChain,
                                      const std::map<CameraBoardSocket, Transform>& poses, bool housingBase,
                                      const std::vector<StereoPair>& stereoPairs, Platform platform);

}  // namespace tavk::node::detail
