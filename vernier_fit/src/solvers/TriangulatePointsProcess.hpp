#pragma once

#include "core/InternalApi.hpp"

#include <memory>

#include "core/model/Calibration.hpp"
#include "core/tasks/Process.hpp"
#include "features/storage/FeatureDependentMatrixStorage.hpp"
#include "features/storage/FeatureDependentStorage.hpp"

namespace vrnf {

class IProcessFactory;

/// Linear triangulation of matched normalized points of two calibrated cameras into world
/// points, kind by kind: each triangulated kind becomes an N x 3 CV_64F matrix.
class VRNF_INTERNAL_API TriangulatePointsProcess : public Process {
public:
    TriangulatePointsProcess(std::shared_ptr<IProcessFactory> factory,
                             std::shared_ptr<const CameraCalibration> calibrationA,
                             std::shared_ptr<const CameraCalibration> calibrationB,
                             std::shared_ptr<const PointStorage> pointsA, std::shared_ptr<const PointStorage> pointsB);
    Task run() override;

    std::shared_ptr<IProcessFactory> factory;
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    std::shared_ptr<const PointStorage> pointsA;
    std::shared_ptr<const PointStorage> pointsB;
    std::shared_ptr<FeatureDependentMatrixStorage> points3d;
};

}  // namespace vrnf
