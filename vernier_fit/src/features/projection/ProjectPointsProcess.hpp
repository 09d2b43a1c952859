#pragma once

#include "core/InternalApi.hpp"

#include <memory>

#include <opencv2/core.hpp>

#include "core/model/Calibration.hpp"
#include "core/tasks/Process.hpp"
#include "features/storage/FeatureDependentMatrixStorage.hpp"
#include "features/storage/FeatureDependentStorage.hpp"

namespace vrnf {

/// Projects world points into one camera's image, kind by kind: the perspective model with
/// all 14 coefficients or the fisheye model, as the distortion variant holds.
class VRNF_INTERNAL_API ProjectPointsProcess : public Process {
public:
    /// Pose, row-major camera matrix and distortion copied from the calibration.
    ProjectPointsProcess(const std::shared_ptr<const CameraCalibration>& calibration,
                         std::shared_ptr<const FeatureDependentMatrixStorage> points);
    /// The matrices are taken as headers (sharing the caller's data).
    ProjectPointsProcess(std::shared_ptr<const FeatureDependentMatrixStorage> points, const cv::Mat& rvec,
                         const cv::Mat& tvec, const cv::Mat& cameraMatrix, const Distortion& distortion);
    Task run() override;

    std::shared_ptr<const FeatureDependentMatrixStorage> points;
    cv::Mat rvec;
    cv::Mat tvec;
    cv::Mat cameraMatrix;
    Distortion distortion;
    /// The same storage object for the process's life; a run replaces its three containers.
    std::shared_ptr<PointStorage> projectedPoints;
};

}  // namespace vrnf
