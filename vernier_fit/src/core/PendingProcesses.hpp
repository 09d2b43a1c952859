#pragma once

// The new-calibration search, whose run is not built yet: it ends with a clear "not built yet"
// error instead of a made-up outcome. Also gathers the headers of the processes it runs.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "core/Calibration.hpp"
#include "core/ParameterRecords.hpp"
#include "core/Process.hpp"
#include "solvers/CeresProcess.hpp"
#include "solvers/RecalibrateDeviceProcess.hpp"
#include "features/ComputeCoverageProcess.hpp"
#include "features/ComputeMetricProcesses.hpp"
#include "features/FilterProcess.hpp"
#include "features/FeatureDependentFilter.hpp"
#include "features/FeatureDependentStorage.hpp"
#include "features/ResultStorage.hpp"

namespace vrnf {

class IProcessFactory;
class CameraSensor;
class MeasurementPair;

/// Checks a sensor pair's stored data, finds, rates and compares a new calibration.
class FindNewCalibrationProcess : public Process {
public:
    FindNewCalibrationProcess(std::shared_ptr<IProcessFactory> factory,
                              const std::set<std::shared_ptr<const MeasurementPair>>& measurementPairs,
                              std::shared_ptr<const CameraSensor> sensorA, std::shared_ptr<const CameraSensor> sensorB,
                              std::shared_ptr<const CameraCalibration> calibrationA,
                              std::shared_ptr<const CameraCalibration> calibrationB,
                              const PerformanceModeParameters& parameters, bool solveOnly);
    Task run() override;

    std::shared_ptr<IProcessFactory> factory;
    std::set<std::shared_ptr<const MeasurementPair>> measurementPairs;
    PerformanceModeParameters parameters;
    std::shared_ptr<const CameraSensor> sensorA;
    std::shared_ptr<const CameraSensor> sensorB;
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    uint32_t skipChecks;
    /// Starts as "No data" until a run decides.
    uint32_t code = 0xE9003;
    CoverageData coverage;
    uint32_t collectedPointCount = 0;
    float largestRotationChange = -1.0f;
    double largestDepthDifference = -1.0;
};

}  // namespace vrnf
