#pragma once

#include "core/InternalApi.hpp"
// The two halves of the multi-device operation around the rig solver, apart so that each can
// be checked on its own.

#include "core/model/World.hpp"
#include "solvers/RigRecords.hpp"
#include "vrnf/MultiDeviceCalibration.hpp"
#include "vrnf/Result.hpp"

namespace vrnf {

/// Checks the request (codes 0xED000, 0xED001, 0xED002, 0xED004) and names its frames: the
/// reference device "0-reference", every other device "1-device-<k>" in order of first
/// appearance, each sensor "sensor-<index in the request>".
VRNF_INTERNAL_API Result<RigProblem> makeRigProblem(World& world, const MultiDeviceCalibrationRequest& request);

/// One pose per device of `problem` (reference into device), chained along the solver's tree
/// from the reference; 0xED005 unless the tree is one group reaching every device.
VRNF_INTERNAL_API Result<MultiDeviceCalibrationResult> posesFromRigTree(const MultiDeviceCalibrationRequest& request,
                                                      const RigProblem& problem,
                                                      const DetailedMultiDeviceCalibrationResult& rig);

}  // namespace vrnf
