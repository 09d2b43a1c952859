#pragma once

#include <memory>

#include "core/Calibration.hpp"
#include "core/Process.hpp"
#include "features/FeatureDependentMatrixStorage.hpp"
#include "features/FeatureDependentStorage.hpp"
#include "features/FeatureParameters.hpp"

namespace vrnf {

/// Removes lens distortion from one sensor's pixel points, kind by kind. The result holds one
/// N x 1 CV_64FC2 matrix per kind with points (a kind without points keeps an empty matrix).
/// Points the iteration cannot bring back (fisheye points outside the model's range) come out
/// as NaN, never as finite stand-ins.
class UndistortPointsProcess : public Process {
public:
    UndistortPointsProcess(std::shared_ptr<const CameraCalibration> calibration,
                           std::shared_ptr<const PointStorage> points, const UndistortPointsParameters& parameters);
    Task run() override;

    UndistortPointsParameters parameters;
    std::shared_ptr<const CameraCalibration> calibration;
    std::shared_ptr<const PointStorage> points;
    std::shared_ptr<FeatureDependentMatrixStorage> undistorted;
};

}  // namespace vrnf
