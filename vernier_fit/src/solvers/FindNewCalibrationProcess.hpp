#pragma once

#include "core/InternalApi.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/model/Calibration.hpp"
#include "core/model/ParameterRecords.hpp"
#include "core/tasks/Process.hpp"
#include "features/storage/FeatureDependentStorage.hpp"
#include "vrnf/VernierFit.hpp"

namespace vrnf {

class IProcessFactory;
class CameraSensor;
class MeasurementPair;
class ComputeDataConfidenceProcess;

/// Decides whether a sensor pair needs a new calibration and finds it: checks the stored
/// matches' coverage and number, filters them with the mode's chain, recalibrates the pair,
/// applies world constraints, rates the data and compares the new calibration with the one in
/// force. The outcome is `code`; the Task itself always completes with 0.
class VRNF_INTERNAL_API FindNewCalibrationProcess : public Process {
public:
    FindNewCalibrationProcess(std::shared_ptr<IProcessFactory> factory,
                              const std::set<std::shared_ptr<const MeasurementPair>>& measurementPairs,
                              std::shared_ptr<const CameraSensor> sensorA, std::shared_ptr<const CameraSensor> sensorB,
                              std::shared_ptr<const CameraCalibration> calibrationA,
                              std::shared_ptr<const CameraCalibration> calibrationB,
                              const PerformanceModeParameters& parameters, bool solveOnly);
    Task run() override;

    /// Mean Sampson error of the (filtered) matches under two given calibrations.
    double meanSampsonError(const std::shared_ptr<const CameraCalibration>& a,
                            const std::shared_ptr<const CameraCalibration>& b) const;
    /// A data-confidence process, not yet run, that rates the given calibrations on this
    /// search's (filtered) matches.
    std::unique_ptr<ComputeDataConfidenceProcess> createDataConfidenceProcess(
        std::shared_ptr<const CameraCalibration> a, std::shared_ptr<const CameraCalibration> b) const;

    std::shared_ptr<IProcessFactory> factory;
    std::set<std::shared_ptr<const MeasurementPair>> measurementPairs;
    PerformanceModeParameters parameters;
    std::shared_ptr<const CameraSensor> sensorA;
    std::shared_ptr<const CameraSensor> sensorB;
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    /// Leaves out the coverage check and the comparison with the calibrations in force.
    bool skipChecks;
    std::shared_ptr<const PointStorage> pointsA = std::make_shared<const PointStorage>();
    std::shared_ptr<const PointStorage> pointsB = std::make_shared<const PointStorage>();
    /// Starts as "No data" until a run decides.
    uint32_t code = 0xE9003;
    CoverageData coverage;
    StereoCalibrationResult result;
    /// Whether `result.dataConfidence` holds a rating (a failed rating leaves it 0).
    bool dataConfidenceRated = false;
    uint32_t collectedPointCount = 0;
    float largestRotationChange = -1.0f;
    double largestDepthDifference = -1.0;

private:
    void end(uint32_t outcome) { code = outcome; }
};

/// The code a search ends with when its filter chain or recalibration fails with `code`.
VRNF_INTERNAL_API uint32_t searchCodeOf(uint32_t code);

/// Absolute components, in degrees, of the rotation vector of the change of the pair's relative
/// rotation from (currentA, currentB) to (newA, newB).
VRNF_INTERNAL_API std::array<float, 3> rotationDifferenceDegrees(const std::shared_ptr<const CameraCalibration>& currentA,
                                               const std::shared_ptr<const CameraCalibration>& currentB,
                                               const std::shared_ptr<const CameraCalibration>& newA,
                                               const std::shared_ptr<const CameraCalibration>& newB);

}  // namespace vrnf
