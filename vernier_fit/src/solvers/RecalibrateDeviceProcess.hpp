#pragma once

#include "core/InternalApi.hpp"

#include <limits>
#include <memory>

#include <Eigen/Core>

#include "core/model/Calibration.hpp"
#include "core/model/ParameterRecords.hpp"
#include "core/tasks/Process.hpp"
#include "features/storage/FeatureDependentStorage.hpp"

namespace vrnf {

class IProcessFactory;

/// New calibrations of a sensor pair from its matched normalized points: the relative pose is
/// refined by the Ceres process, camera B keeps its centre, camera A stays on the line through
/// both old centres. The outcome is `status` (0xE1001 until a run ends).
class VRNF_INTERNAL_API RecalibrateDeviceProcess : public Process {
public:
    RecalibrateDeviceProcess(std::shared_ptr<IProcessFactory> factory,
                             std::shared_ptr<const CameraCalibration> calibrationA,
                             std::shared_ptr<const CameraCalibration> calibrationB,
                             std::shared_ptr<const PointStorage> pointsA, std::shared_ptr<const PointStorage> pointsB,
                             const RecalibrationParameters& parameters);
    Task run() override;

    std::shared_ptr<IProcessFactory> factory;
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    std::shared_ptr<const PointStorage> pointsA;
    std::shared_ptr<const PointStorage> pointsB;
    RecalibrationParameters parameters;
    std::shared_ptr<CameraCalibration> newCalibrationA;
    std::shared_ptr<CameraCalibration> newCalibrationB;
    double initialMeanResidual = std::numeric_limits<double>::max();
    double finalMeanResidual = std::numeric_limits<double>::max();
};

/// World rotations and translations of two cameras.
struct VRNF_INTERNAL_API PairPoses {
    Eigen::Matrix3d rotationA;
    Eigen::Vector3d translationA;
    Eigen::Matrix3d rotationB;
    Eigen::Vector3d translationB;
};

/// The recalibration's code for a Ceres process's code.
VRNF_INTERNAL_API uint32_t recalibrationCodeOf(uint32_t ceresCode);

/// Poses that reproduce the refined relative pose (R', t') from the current one (R, t): B keeps
/// its centre, A is turned by the rotation that carries the new baseline direction onto the old.
VRNF_INTERNAL_API PairPoses distributeRelativePose(const Eigen::Matrix3d& newRotation, const Eigen::Vector3d& newTranslation,
                                 const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation,
                                 const Eigen::Matrix3d& rotationA, const Eigen::Matrix3d& rotationB,
                                 const Eigen::Vector3d& translationB);

/// Both cameras turned by one world rotation about their centres so that their mean optical
/// axis is perpendicular to the baseline; the input when that is undefined.
VRNF_INTERNAL_API PairPoses alignOpticalAxesToBaseline(const PairPoses& poses);

}  // namespace vrnf
