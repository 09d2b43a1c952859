#pragma once

// The processes whose runs belong to the filter, solver, metric and search steps. Their
// members, starting values and construction checks are complete; until their steps exist a
// run ends with a clear "not built yet" error instead of a made-up outcome.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "core/Calibration.hpp"
#include "core/ParameterRecords.hpp"
#include "core/Process.hpp"
#include "features/ComputeCoverageProcess.hpp"
#include "features/FeatureDependentFilter.hpp"
#include "features/FeatureDependentStorage.hpp"
#include "features/ResultStorage.hpp"

namespace vrnf {

class IProcessFactory;
class CameraSensor;
class MeasurementPair;

/// Cleans a pair's matches through filter steps, keeping every step's filter.
class FilterProcess : public Process {
public:
    /// Throws std::runtime_error "Result storage is null." without a result storage.
    FilterProcess(std::shared_ptr<IProcessFactory> factory, std::shared_ptr<ResultStorage> results,
                  const std::shared_ptr<const FeatureDependentFilter>& filter);
    Task run() override;

    /// The process's own copy of the starting filter.
    std::shared_ptr<const FeatureDependentFilter> initialFilter;
    std::vector<std::shared_ptr<const FeatureDependentFilter>> filterHistory;
    std::shared_ptr<ResultStorage> results;
    std::shared_ptr<IProcessFactory> factory;
};

/// Solves new calibrations of a sensor pair from its matched normalized points.
class RecalibrateDeviceProcess : public Process {
public:
    RecalibrateDeviceProcess(std::shared_ptr<IProcessFactory> factory,
                             std::shared_ptr<const CameraCalibration> calibrationA,
                             std::shared_ptr<const CameraCalibration> calibrationB,
                             std::shared_ptr<const PointStorage> pointsA, std::shared_ptr<const PointStorage> pointsB,
                             const RecalibrateDeviceParameters& parameters);
    Task run() override;

    std::shared_ptr<IProcessFactory> factory;
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    std::shared_ptr<const PointStorage> pointsA;
    std::shared_ptr<const PointStorage> pointsB;
    RecalibrateDeviceParameters parameters;
    std::shared_ptr<const CameraCalibration> newCalibrationA;
    std::shared_ptr<const CameraCalibration> newCalibrationB;
    double initialError = std::numeric_limits<double>::max();
    double finalError = std::numeric_limits<double>::max();
};

/// Least-squares refinement of a pair's relative pose.
class CeresProcess : public Process {
public:
    CeresProcess(const std::array<double, 3>& initialRotation, const std::array<double, 3>& initialTranslation,
                 std::shared_ptr<const PointStorage> pointsA, std::shared_ptr<const PointStorage> pointsB,
                 const CeresParameters& parameters);
    Task run() override;

    CeresParameters parameters;
    std::array<double, 3> initialRotation;
    std::array<double, 3> initialTranslation;
    std::shared_ptr<const PointStorage> pointsA;
    std::shared_ptr<const PointStorage> pointsB;
    double initialCost = std::numeric_limits<double>::max();
    double finalCost = std::numeric_limits<double>::max();
    uint32_t iterations = 0;
    uint32_t terminationType = 0;
    uint32_t inFrontCount = 0;
};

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

/// Base of the confidence processes: the confidence lies in `result` after the run.
class ComputeMetricProcess : public Process {
public:
    ComputeMetricProcess(std::shared_ptr<IProcessFactory> factory, std::shared_ptr<ResultStorage> results);
    virtual Result<double> result() const { return metricResult; }

    std::shared_ptr<IProcessFactory> factory;
    /// "Metric data are empty" until a run decides.
    Result<double> metricResult{0xEA101, 0.0};
    std::shared_ptr<ResultStorage> results;
};

class ComputeCalibrationConfidenceProcess : public ComputeMetricProcess {
public:
    /// Throws std::runtime_error "Missing Calibration data" without both calibrations.
    ComputeCalibrationConfidenceProcess(std::shared_ptr<IProcessFactory> factory,
                                        std::shared_ptr<const CameraCalibration> calibrationA,
                                        std::shared_ptr<const CameraCalibration> calibrationB,
                                        std::shared_ptr<ResultStorage> results, const ComputeMetricParameters& metric);
    Task run() override;

    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    ComputeMetricParameters metric;
    std::vector<ComputeMetricParameters> metrics;
};

class ComputeDataConfidenceProcess : public ComputeMetricProcess {
public:
    /// Throws std::runtime_error "Missing Calibration data" without both calibrations.
    ComputeDataConfidenceProcess(std::shared_ptr<IProcessFactory> factory,
                                 std::shared_ptr<const CameraCalibration> calibrationA,
                                 std::shared_ptr<const CameraCalibration> calibrationB,
                                 std::shared_ptr<ResultStorage> results, const ComputeMetricParameters& metric);
    Task run() override;

    ComputeMetricParameters metric;
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    std::shared_ptr<const CameraCalibration> evaluatedA;
    std::shared_ptr<const CameraCalibration> evaluatedB;
};

}  // namespace vrnf
