#pragma once

#include "utility/InternalApi.hpp"
// Conversions between the node's device transforms and the calibration library's rig poses.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tavk/common/Extrinsics.hpp"
#include "tavk/pipeline/node/beta/MultiDeviceCalibration.hpp"
#include "vrnf/MultiDeviceCalibration.hpp"

namespace tavk::beta::node::detail {

/// The reference and every device that the pairwise transforms chain to it.
TAVK_INTERNAL_API std::set<std::string> devicesReachedFrom(const std::string& referenceDeviceId,
                                         const std::vector<PairwiseDeviceTransform>& transforms);

/// The library's initial poses (reference coordinates into device coordinates) of the devices,
/// other than the reference, that the pairwise transforms chain to the reference.
TAVK_INTERNAL_API std::vector<vrnf::MultiDevicePose> initialPoses(const std::string& referenceDeviceId,
                                                const std::vector<PairwiseDeviceTransform>& transforms,
                                                const std::map<std::string, std::shared_ptr<vrnf::Device>>& devices);

/// The extrinsics (metres) from a device's origin camera to the reference device's origin
/// camera, from the device's library pose.
TAVK_INTERNAL_API Extrinsics poseToReferenceExtrinsics(const vrnf::MultiDevicePose& pose, CameraBoardSocket referenceOrigin,
                                     const std::string& referenceDeviceId);

}  // namespace tavk::beta::node::detail
