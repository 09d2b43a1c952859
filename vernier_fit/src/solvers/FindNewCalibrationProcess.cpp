/*
 * Runs one calibration search for a sensor pair as a coroutine that stores its verdict in `code`
 * and its data in `result`. Matches are collected, gated by coverage and number, filtered, solved,
 * optionally constrained by known distances, rated, and then compared with the calibrations in
 * force. Each stage that fails sets the code and ends the run. The members pointsA and pointsB are
 * shared by the stages: they hold all collected matches at first and only the kept ones after
 * filtering, which also decides what the public helper methods measure. A solve-only search skips
 * the coverage gate and the comparison.
 */
#include "solvers/FindNewCalibrationProcess.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "core/math/Utils.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "features/filters/FilterProcess.hpp"
#include "features/metrics/ComputeCoverageProcess.hpp"
#include "features/metrics/ComputeDepthDifferenceProcess.hpp"
#include "features/metrics/ComputeMetricProcesses.hpp"
#include "features/storage/ResultStorage.hpp"
#include "solvers/Cheirality.hpp"
#include "solvers/RecalibrateDeviceProcess.hpp"
#include "solvers/WorldSolvers.hpp"

namespace vrnf {

namespace {

constexpr double radiansToDegrees = 180.0 / std::numbers::pi;
// The depth comparison is read back by index against this list, so the order and length of its
// results must match it.
const std::vector<double> testDepths{1.0, 2.0, 5.0, 10.0};

Eigen::Vector3d vec(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }

bool finitePose(const CameraCalibration& calibration) {
    const auto finite = [](const std::array<double, 3>& v) {
        return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    };
    return finite(calibration.pose.rotation) && finite(calibration.pose.translation);
}

// The sign of each component is dropped, so a change of -2 degrees counts as much as +2 when it
// meets the threshold.
std::array<float, 3> absoluteDegrees(const Eigen::Vector3d& rvec) {
    return {static_cast<float>(std::abs(rvec.x()) * radiansToDegrees),
            static_cast<float>(std::abs(rvec.y()) * radiansToDegrees),
            static_cast<float>(std::abs(rvec.z()) * radiansToDegrees)};
}

}  // namespace

// Meant for failures only: everything but the two listed codes becomes 0xE9002, and so would a
// success code of 0.
uint32_t searchCodeOf(uint32_t code) {
    switch(code) {
        case 0xE1004: return 0xE9003;
        case 0xE1005: return 0xE900C;
        default: return 0xE9002;
    }
}

// Compares the rotation from A to B before and after, so turning both cameras together in the
// world counts as no change. If the relative rotation goes from 10 to 12 degrees about z, the
// result is (0, 0, 2). All four pointers are dereferenced and must not be null.
std::array<float, 3> rotationDifferenceDegrees(const std::shared_ptr<const CameraCalibration>& currentA,
                                               const std::shared_ptr<const CameraCalibration>& currentB,
                                               const std::shared_ptr<const CameraCalibration>& newA,
                                               const std::shared_ptr<const CameraCalibration>& newB) {
    const Utils utils;
    const auto rotation = [&](const std::shared_ptr<const CameraCalibration>& c) {
        return utils.rvecToRotationMatrix(vec(c->pose.rotation));
    };
    const Eigen::Matrix3d current = rotation(currentB) * rotation(currentA).transpose();
    const Eigen::Matrix3d next = rotation(newB) * rotation(newA).transpose();
    return absoluteDegrees(utils.rotationMatrixToRvec(next * current.transpose()));
}

// The pair set and the parameters are copied, so later changes to the caller's objects do not
// reach the search. Nothing is computed until run.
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
      skipChecks(solveOnly) {
    // Gives each of the two sensors an empty grid, the same A, B layout that run fills in.
    coverage.coveragePerCell = {{}, {}};
}

// The answer depends on how far run has got: the storages are default-constructed before it, hold
// all collected matches after collection, and hold the kept ones once filtering has passed.
double FindNewCalibrationProcess::meanSampsonError(const std::shared_ptr<const CameraCalibration>& a,
                                                   const std::shared_ptr<const CameraCalibration>& b) const {
    return vrnf::meanSampsonError(a, b, pointsA, pointsB);
}

// The process is created with the calibrations in force and then given the ones to rate, so the
// caller only has to run it. It shares the current point storages; a later run replaces those
// pointers and does not affect a process already made.
std::unique_ptr<ComputeDataConfidenceProcess> FindNewCalibrationProcess::createDataConfidenceProcess(
    std::shared_ptr<const CameraCalibration> a, std::shared_ptr<const CameraCalibration> b) const {
    MetricParameters metric;
    metric.type = 1;
    metric.scale = 7136870.399999999;
    metric.transform = 1;
    metric.filterChain = parameters.filters;
    metric.recalibrationSettings = parameters.recalibration;
    auto matches = std::make_shared<const MatchStorage>(nullptr, nullptr, pointsA, pointsB, nullptr, nullptr);
    auto storage = std::make_shared<ResultStorage>();
    storage->matches = std::move(matches);
    auto process = factory->createComputeDataConfidence(calibrationA, calibrationB, storage, metric);
    process->setRecalibratedCalibrations(std::move(a), std::move(b));
    return process;
}

Task FindNewCalibrationProcess::run() {
    // Checked before any member changes, because the sensors are dereferenced later for their
    // resolution.
    if(!sensorA || !sensorB) throw std::runtime_error("Error: Sensor is nullptr.");
    // Set ahead of every early exit, so a search that fails still reports the calibrations it
    // started from.
    result.previousCalibrationA = std::make_shared<CameraCalibrationHandle>(calibrationA);
    result.previousCalibrationB = std::make_shared<CameraCalibrationHandle>(calibrationB);

    // Reset so that a second run does not add to the first. The sum counts matches before
    // filtering, and null pairs are passed over.
    collectedPointCount = 0;
    for(const auto& pair : measurementPairs) {
        if(pair) collectedPointCount += static_cast<uint32_t>(pair->matchCount());
    }
    std::tie(pointsA, pointsB) = collectMatchedPoints(sensorA, sensorB, measurementPairs);

    const CoverageSettings& settings = parameters.coverage;
    if(!skipChecks) {
        const std::unique_ptr<ComputeCoverageProcess> coverageA =
            factory->createComputeCoverage(pointsA, sensorA->resolution, calibrationA, settings);
        const std::unique_ptr<ComputeCoverageProcess> coverageB =
            factory->createComputeCoverage(pointsB, sensorB->resolution, calibrationB, settings);
        co_await coverageA->run();
        co_await coverageB->run();
        const CoverageData first = coverageA->coverage();
        const CoverageData second = coverageB->coverage();
        // Takes the first grid of each sensor, or an empty one when there is none, since front()
        // on an empty vector is undefined.
        coverage.coveragePerCell = {first.coveragePerCell.empty() ? std::vector<std::vector<float>>{}
                                                                  : first.coveragePerCell.front(),
                                    second.coveragePerCell.empty() ? std::vector<std::vector<float>>{}
                                                                   : second.coveragePerCell.front()};
        coverage.meanCoverage = (first.meanCoverage + second.meanCoverage) * 0.5;
        const double required = settings.requiredCoverage;
        // Progress towards the requirement in percent: a mean of 0.6 with 0.8 required gives 75.
        // The clamp stops a surplus from exceeding 100, and a requirement of 0 counts as met
        // instead of dividing by zero.
        coverage.coverageAcquired =
            required > 0.0 ? std::clamp(coverage.meanCoverage / required * 100.0, 0.0, 100.0) : 100.0;
        coverage.dataAcquired = std::max(first.dataAcquired, second.dataAcquired);
        // The comparison is strict, so coverage exactly at the requirement passes.
        if(required > 0.0 && required > coverage.meanCoverage) {
            end(0xE9001);
            co_return Result<void>{};
        }
    }
    // This gate also applies to a solve-only search. It comes after the coverage gate, so when
    // both would fail the outcome is 0xE9001.
    if(collectedPointCount < settings.requiredPoints) {
        end(0xE9000);
        co_return Result<void>{};
    }

    // Outlier filtering with the mode's chain.
    auto storage = std::make_shared<ResultStorage>();
    storage->matches = std::make_shared<const MatchStorage>(nullptr, nullptr, pointsA, pointsB, nullptr, nullptr);
    storage->calibration1 = calibrationA;
    storage->calibration2 = calibrationB;
    // The chain starts from an empty filter and narrows down the matches in the storage just
    // built.
    const std::unique_ptr<FilterProcess> filter =
        factory->createFilter(storage, std::make_shared<const FeatureDependentFilter>());
    const Result<void> filtered = co_await filter->filterChained(parameters.filters);
    if(!filtered.passed()) {
        end(searchCodeOf(filtered.code));
        co_return Result<void>{};
    }
    const std::shared_ptr<const FeatureDependentFilter> kept = filter->currentFilter();
    // The same filter is applied to both sides, which keeps entry i of A paired with entry i of B.
    // The members are replaced only after the chain has passed, so a failed chain leaves the
    // unfiltered matches in place.
    pointsA = std::make_shared<const PointStorage>(kept->apply(*pointsA));
    pointsB = std::make_shared<const PointStorage>(kept->apply(*pointsB));

    const std::unique_ptr<RecalibrateDeviceProcess> recalibration =
        factory->createRecalibrateDevice(calibrationA, calibrationB, pointsA, pointsB, parameters.recalibration);
    co_await recalibration->run();
    if(!recalibration->status.passed()) {
        end(searchCodeOf(recalibration->status.code));
        co_return Result<void>{};
    }
    std::shared_ptr<const CameraCalibration> newA = recalibration->newCalibrationA;
    std::shared_ptr<const CameraCalibration> newB = recalibration->newCalibrationB;

    // A constraints object with no distances in it is treated like none at all, which saves a
    // solve and keeps the residual reported by the recalibration valid.
    const bool constrained = parameters.worldConstraints && (!parameters.worldConstraints->pointDistances.empty() ||
                                                             !parameters.worldConstraints->sensorDistances.empty());
    if(constrained) {
        // The list order fixes the indices: 0 is A and 1 is B, both in the edge {0, 1} and in the
        // solved list read back below.
        const Result<CalibrationList> solved =
            solveWorldConstraints({newA, newB}, EdgePairs{{0, 1}}, *parameters.worldConstraints);
        if(!solved.passed()) {
            // The solver's code is passed on as it is, without the mapping used for filter and
            // recalibration failures.
            end(solved.code);
            co_return Result<void>{};
        }
        newA = solved.value.at(0);
        newB = solved.value.at(1);
    }
    // A solve that diverged must not come back as a new calibration.
    if(!newA || !newB || !finitePose(*newA) || !finitePose(*newB)) {
        end(0xE9002);
        co_return Result<void>{};
    }

    const std::unique_ptr<ComputeDataConfidenceProcess> rating = createDataConfidenceProcess(newA, newB);
    co_await rating->run();
    const Result<double> confidence = rating->result();
    // A failed rating does not end the search; it only leaves dataConfidenceRated unset, which
    // tells a missing rating from a real 0.
    if(confidence.passed()) {
        result.dataConfidence = confidence.value;
        dataConfidenceRated = true;
    }
    // Stored before the comparison, so the new calibrations are present in the result even when
    // the run later ends with 0xA9000 or 0xE9002. Callers must look at `code` and not just at
    // these handles.
    result.newCalibrationA = std::make_shared<CameraCalibrationHandle>(newA);
    result.newCalibrationB = std::make_shared<CameraCalibrationHandle>(newB);
    if(skipChecks) {
        end(0);
        co_return Result<void>{};
    }

    CalibrationDifference& difference = *result.difference;
    difference.rotationChange = rotationDifferenceDegrees(calibrationA, calibrationB, newA, newB);
    difference.sampsonErrorCurrent = static_cast<float>(recalibration->initialMeanResidual);
    // The constraint solve moves the poses after the recalibration has measured its residual, so
    // the error is measured again in that case.
    difference.sampsonErrorNew = static_cast<float>(constrained ? vrnf::meanSampsonError(newA, newB, pointsA, pointsB)
                                                                : recalibration->finalMeanResidual);
    largestRotationChange = *std::max_element(difference.rotationChange.begin(), difference.rotationChange.end());

    const std::unique_ptr<ComputeDepthDifferenceProcess> depth =
        factory->createComputeDepthDifference(calibrationA, calibrationB, newA, newB, testDepths);
    co_await depth->run();
    const std::vector<double>& moved = depth->result();
    difference.depthErrorDifference.clear();
    for(std::size_t i = 0; i < testDepths.size() && i < moved.size(); ++i) {
        // Expressed as a percentage of the test depth: a shift of 0.1 at depth 5 gives 2.
        difference.depthErrorDifference.push_back(moved[i] / testDepths[i] * 100.0);
    }
    // A result list shorter than the test depths counts as unmeasurable, just like a NaN or
    // infinite change.
    bool finite = difference.depthErrorDifference.size() == testDepths.size();
    for(const float change : difference.rotationChange) finite = finite && std::isfinite(change);
    for(const double change : difference.depthErrorDifference) finite = finite && std::isfinite(change);
    // max_element on an empty list returns its end, which must not be dereferenced; the starting
    // value of -1 stays in that case.
    if(!difference.depthErrorDifference.empty()) {
        largestDepthDifference =
            *std::max_element(difference.depthErrorDifference.begin(), difference.depthErrorDifference.end());
    }
    // A change that cannot be measured says the solve broke, not that it matters.
    if(!finite) {
        end(0xE9002);
        co_return Result<void>{};
    }
    // Both changes must be strictly below their thresholds to be insignificant. With a rotation
    // threshold of 0.5 degrees, a change of exactly 0.5 already counts as significant and ends
    // with 0.
    const bool insignificant = parameters.rotationChangeThreshold > largestRotationChange &&
                               static_cast<double>(parameters.depthDifferenceThreshold) > largestDepthDifference;
    end(insignificant ? 0xA9000 : 0);
    co_return Result<void>{};
}

}  // namespace vrnf
