#pragma once

#include "core/InternalApi.hpp"

#include <memory>

#include <opencv2/core.hpp>

#include "core/model/Calibration.hpp"
#include "core/tasks/Process.hpp"
#include "features/storage/FeatureDependentMatrixStorage.hpp"
#include "features/storage/FeatureDependentStorage.hpp"
#include "features/storage/FeatureParameters.hpp"

namespace vrnf {

/// The calibration's camera matrix in OpenCV's row-major layout.
VRNF_INTERNAL_API cv::Matx33d rowMajorCameraMatrix(const CameraCalibration& calibration);

/// Undistorted normalized coordinates (N x 1 CV_64FC2) of pixel points (N x 1 CV_64FC2) through
/// the calibration's lens model. Points the iteration cannot bring back are NaN. Throws
/// std::runtime_error for a distortion that holds neither model.
VRNF_INTERNAL_API cv::Mat undistortToNormalized(const CameraCalibration& calibration, const cv::Mat& pixels, int maxIterations,
                              double epsilon);

/// Removes lens distortion from one sensor's pixel points, kind by kind. The result holds one
/// N x 1 CV_64FC2 matrix per kind with points (a kind without points keeps an empty matrix).
/// Points the iteration cannot bring back (fisheye points outside the model's range) come out
/// as NaN, never as finite stand-ins.
class VRNF_INTERNAL_API UndistortPointsProcess : public Process {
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
