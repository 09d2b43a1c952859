#pragma once

#include "utility/InternalApi.hpp"
// Checks a new calibration against the metric facts it was found under: every configured marker
// distance, marker-to-camera distance and marker size is reconstructed from the kept marker
// observations and compared with its configured value.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraModel.hpp"
#include "tavk/common/MarkerObservationSet.hpp"
#include "tavk/common/WorldConstraints.hpp"
#include "tavk/device/CalibrationHandler.hpp"

namespace tavk::node::detail {

/// One camera as its images show it.
struct TAVK_INTERNAL_API ObservationCamera {
    std::vector<std::vector<float>> intrinsics;
    std::vector<float> distortion;
    CameraModel model = CameraModel::Perspective;
};

struct TAVK_INTERNAL_API ConstraintResidual {
    std::string name;
    double configured = 0.0;
    double reconstructed = 0.0;
    bool hasReconstructed = false;

    /// Within max(1 cm, 15 %) of a positive configured value.
    bool fits() const;
};

TAVK_INTERNAL_API std::vector<ConstraintResidual> worldConstraintResiduals(const WorldConstraints& constraints,
                                                         const std::deque<MarkerObservationSet>& sets,
                                                         const CalibrationHandler& calibration,
                                                         CameraBoardSocket reference,
                                                         const std::map<CameraBoardSocket, ObservationCamera>& cameras);

/// Whether the epipolar error (pixels) grew in a way the constraints cannot explain.
TAVK_INTERNAL_API bool epipolarErrorContradictsConstraints(double current, double next);

}  // namespace tavk::node::detail
