#pragma once

#include "core/InternalApi.hpp"

#include <memory>
#include <vector>

#include "core/model/Calibration.hpp"
#include "core/tasks/Process.hpp"

namespace vrnf {

class IProcessFactory;

/// How far the reconstruction of the points (0, 0, z) moves when the first calibration pair
/// (used to project) is replaced by the second (used to undistort and triangulate).
class VRNF_INTERNAL_API ComputeDepthDifferenceProcess : public Process {
public:
    ComputeDepthDifferenceProcess(std::shared_ptr<IProcessFactory> factory,
                                  std::shared_ptr<const CameraCalibration> calibrationA1,
                                  std::shared_ptr<const CameraCalibration> calibrationA2,
                                  std::shared_ptr<const CameraCalibration> calibrationB1,
                                  std::shared_ptr<const CameraCalibration> calibrationB2, std::vector<double> testDepths);
    Task run() override;
    /// One distance per test depth, in test-depth order; valid while the process lives.
    virtual const std::vector<double>& result() const { return depthDifferences; }

    std::shared_ptr<IProcessFactory> factory;
    std::shared_ptr<const CameraCalibration> calibrationA1;
    std::shared_ptr<const CameraCalibration> calibrationA2;
    std::shared_ptr<const CameraCalibration> calibrationB1;
    std::shared_ptr<const CameraCalibration> calibrationB2;
    std::vector<double> testDepths;
    std::vector<double> depthDifferences;
};

}  // namespace vrnf
