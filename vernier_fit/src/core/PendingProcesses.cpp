#include "core/PendingProcesses.hpp"

#include <stdexcept>
#include <string>

namespace vrnf {

namespace {

[[noreturn]] void notBuiltYet(const char* process) {
    throw std::runtime_error(std::string(process) + ": not built yet.");
}

void requireCalibrations(const std::shared_ptr<const CameraCalibration>& a,
                         const std::shared_ptr<const CameraCalibration>& b) {
    if(!a || !b) throw std::runtime_error("Missing Calibration data");
}

}  // namespace

FilterProcess::FilterProcess(std::shared_ptr<IProcessFactory> factory, std::shared_ptr<ResultStorage> results,
                             const std::shared_ptr<const FeatureDependentFilter>& filter)
    : initialFilter(filter ? std::make_shared<const FeatureDependentFilter>(*filter)
                           : std::make_shared<const FeatureDependentFilter>()),
      results(std::move(results)),
      factory(std::move(factory)) {
    if(!this->results) throw std::runtime_error("Result storage is null.");
}

Task FilterProcess::run() {
    notBuiltYet("FilterProcess");
    co_return Result<void>{};
}

RecalibrateDeviceProcess::RecalibrateDeviceProcess(std::shared_ptr<IProcessFactory> factory,
                                                   std::shared_ptr<const CameraCalibration> calibrationA,
                                                   std::shared_ptr<const CameraCalibration> calibrationB,
                                                   std::shared_ptr<const PointStorage> pointsA,
                                                   std::shared_ptr<const PointStorage> pointsB,
                                                   const RecalibrateDeviceParameters& parameters)
    : factory(std::move(factory)),
      calibrationA(std::move(calibrationA)),
      calibrationB(std::move(calibrationB)),
      pointsA(std::move(pointsA)),
      pointsB(std::move(pointsB)),
      parameters(parameters) {
    status = Result<void>::error(0xE1001);
}

Task RecalibrateDeviceProcess::run() {
    notBuiltYet("RecalibrateDeviceProcess");
    co_return Result<void>{};
}

CeresProcess::CeresProcess(const std::array<double, 3>& initialRotation,
                           const std::array<double, 3>& initialTranslation, std::shared_ptr<const PointStorage> pointsA,
                           std::shared_ptr<const PointStorage> pointsB, const CeresParameters& parameters)
    : parameters(parameters),
      initialRotation(initialRotation),
      initialTranslation(initialTranslation),
      pointsA(std::move(pointsA)),
      pointsB(std::move(pointsB)) {
    status = Result<void>::error(0xE5001);
}

Task CeresProcess::run() {
    notBuiltYet("CeresProcess");
    co_return Result<void>{};
}

FindNewCalibrationProcess::FindNewCalibrationProcess(
    std::shared_ptr<IProcessFactory> factory, const std::set<std::shared_ptr<const MeasurementPair>>& measurementPairs,
    std::shared_ptr<const CameraSensor> sensorA, std::shared_ptr<const CameraSensor> sensorB,
    std::shared_ptr<const CameraCalibration> calibrationA, std::shared_ptr<const CameraCalibration> calibrationB,
    const PerformanceModeParameters& parameters, bool solveOnly)
    : factory(std::move(factory)),
      measurementPairs(measurementPairs),
      parameters(parameters),
      sensorA(std::move(sensorA)),
      sensorB(std::move(sensorB)),
      calibrationA(std::move(calibrationA)),
      calibrationB(std::move(calibrationB)),
      skipChecks(solveOnly ? 1u : 0u) {
    coverage.coveragePerCell = {{std::vector<float>()}, {std::vector<float>()}};
}

Task FindNewCalibrationProcess::run() {
    notBuiltYet("FindNewCalibrationProcess");
    co_return Result<void>{};
}

ComputeMetricProcess::ComputeMetricProcess(std::shared_ptr<IProcessFactory> factory,
                                           std::shared_ptr<ResultStorage> results)
    : factory(std::move(factory)), results(std::move(results)) {}

ComputeCalibrationConfidenceProcess::ComputeCalibrationConfidenceProcess(
    std::shared_ptr<IProcessFactory> factory, std::shared_ptr<const CameraCalibration> calibrationA,
    std::shared_ptr<const CameraCalibration> calibrationB, std::shared_ptr<ResultStorage> results,
    const ComputeMetricParameters& metric)
    : ComputeMetricProcess(std::move(factory), std::move(results)),
      calibrationA(std::move(calibrationA)),
      calibrationB(std::move(calibrationB)),
      metric(metric),
      metrics{metric} {
    requireCalibrations(this->calibrationA, this->calibrationB);
}

Task ComputeCalibrationConfidenceProcess::run() {
    notBuiltYet("ComputeCalibrationConfidenceProcess");
    co_return Result<void>{};
}

ComputeDataConfidenceProcess::ComputeDataConfidenceProcess(std::shared_ptr<IProcessFactory> factory,
                                                           std::shared_ptr<const CameraCalibration> calibrationA,
                                                           std::shared_ptr<const CameraCalibration> calibrationB,
                                                           std::shared_ptr<ResultStorage> results,
                                                           const ComputeMetricParameters& metric)
    : ComputeMetricProcess(std::move(factory), std::move(results)),
      metric(metric),
      calibrationA(std::move(calibrationA)),
      calibrationB(std::move(calibrationB)) {
    requireCalibrations(this->calibrationA, this->calibrationB);
}

Task ComputeDataConfidenceProcess::run() {
    notBuiltYet("ComputeDataConfidenceProcess");
    co_return Result<void>{};
}

}  // namespace vrnf
