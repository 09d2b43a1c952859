#pragma once

#include "core/InternalApi.hpp"

#include <memory>

#include "core/model/Calibration.hpp"
#include "core/tasks/Process.hpp"
#include "features/storage/FeatureDependentMatrixStorage.hpp"
#include "features/storage/FeatureDependentStorage.hpp"

namespace vrnf {

class IProcessFactory;

/// For every measured point of one camera, its distance to the projection of the 3D point of
/// the same index: pixels, or with `normalized` units of the focal length (projection without
/// camera matrix and distortion, against undistorted normalized measured points).
class VRNF_INTERNAL_API ComputeReprojectionErrorProcess : public Process {
public:
    ComputeReprojectionErrorProcess(std::shared_ptr<IProcessFactory> factory,
                                    std::shared_ptr<const CameraCalibration> calibration,
                                    std::shared_ptr<const PointStorage> measuredPoints,
                                    std::shared_ptr<const FeatureDependentMatrixStorage> points3d, bool normalized);
    Task run() override;

    std::shared_ptr<IProcessFactory> factory;
    std::shared_ptr<const PointStorage> measuredPoints;
    std::shared_ptr<const FeatureDependentMatrixStorage> points3d;
    std::shared_ptr<const CameraCalibration> calibration;
    bool normalized;
    std::shared_ptr<const PointStorage> projectedPoints;
    std::shared_ptr<ScalarStorage> errors;
};

/// Triangulates the matched normalized points of two cameras, then measures each camera's
/// normalized reprojection errors against the same 3D points.
class VRNF_INTERNAL_API ComputeStereoReprojectionErrorProcess : public Process {
public:
    ComputeStereoReprojectionErrorProcess(std::shared_ptr<IProcessFactory> factory,
                                          std::shared_ptr<const CameraCalibration> calibrationA,
                                          std::shared_ptr<const CameraCalibration> calibrationB,
                                          std::shared_ptr<const PointStorage> pointsA,
                                          std::shared_ptr<const PointStorage> pointsB);
    Task run() override;

    std::shared_ptr<IProcessFactory> factory;
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    std::shared_ptr<const PointStorage> pointsA;
    std::shared_ptr<const PointStorage> pointsB;
    std::shared_ptr<const FeatureDependentMatrixStorage> points3d;
    std::shared_ptr<const ScalarStorage> errorsA;
    std::shared_ptr<const ScalarStorage> errorsB;
    std::shared_ptr<const PointStorage> projectedA;
    std::shared_ptr<const PointStorage> projectedB;
};

}  // namespace vrnf
