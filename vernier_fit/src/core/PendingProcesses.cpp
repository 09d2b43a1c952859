/*
 * Captures the inputs of a calibration search in the constructor. Running the process searches
 * nothing: it ends in an exception that carries the process name.
 */
#include "core/PendingProcesses.hpp"

#include <stdexcept>
#include <string>

namespace vrnf {

namespace {

[[noreturn]] void notBuiltYet(const char* process) {
    throw std::runtime_error(std::string(process) + ": not built yet.");
}

}  // namespace

// The skipChecks member follows solveOnly, as 1 or 0. The flag of the same name inside parameters
// is copied along but has no say here.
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
    // Control never gets here, but the co_return makes run a coroutine, so the exception goes to
    // the promise of the Task.
    co_return Result<void>{};
}

}  // namespace vrnf
