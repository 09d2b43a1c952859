// New calibrations for several sensors of one device: the sensor pairs of the maximum spanning
// tree of their matches are solved outward from the best-connected pair, each relative pose is
// chained onto the poses already solved, then kept baselines and world constraints correct the
// result.
#include <algorithm>
#include <cmath>
#include <list>
#include <stdexcept>

#include <Eigen/Core>

#include "core/math/Utils.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "facade/PerformanceModes.hpp"
#include "facade/SensorTree.hpp"
#include "features/metrics/ComputeMetricProcesses.hpp"
#include "solvers/FindNewCalibrationProcess.hpp"
#include "solvers/WorldSolvers.hpp"
#include "vrnf/VernierFit.hpp"

namespace vrnf {

namespace {

// Translations no longer than this have no usable direction.
constexpr double tinyLength = 2.220446049250313e-16;
constexpr double maxDirectionTurn = 0.2617993877991494;  // 15 degrees

/// Whether the pair's translation direction stayed within 15 degrees (either sense).
bool directionKept(const Pose& oldA, const Pose& oldB, const Pose& newA, const Pose& newB) {
    const Utils& utils = globalUtils();
    const Eigen::Vector3d before = utils.relativePose(oldA, oldB).block<3, 1>(0, 3);
    const Eigen::Vector3d after = utils.relativePose(newA, newB).block<3, 1>(0, 3);
    // Cameras that share a centre, before or after the solve, have no direction to compare and
    // count as not kept. The negated comparisons also turn away a NaN norm.
    if(!before.allFinite() || !after.allFinite() || !(before.norm() > tinyLength) || !(after.norm() > tinyLength)) {
        return false;
    }
    // The absolute value makes opposite directions count as equal. The clamp stops a rounding
    // result just above 1 from turning acos into NaN. A cosine of 0.97 is about 14.1 degrees and
    // passes; 0.96 is about 16.3 and fails.
    const double cosine = std::clamp(std::abs(before.dot(after)) / (before.norm() * after.norm()), 0.0, 1.0);
    return std::acos(cosine) < maxDirectionTurn;
}

}  // namespace

Result<CameraCalibrationHandleList> VernierFit::findNewCalibration(const SensorHandleList& sensors, PerformanceMode mode,
                                                                   bool keepCameraCenters,
                                                                   std::vector<EdgeBaseline> keptBaselineEdges,
                                                                   bool realignPair,
                                                                   const WorldConstraints& constraints) const {
    using Out = Result<CameraCalibrationHandleList>;
    const auto validated = validateMultiSensorHandles(sensors);
    if(!validated.passed()) return Out::error(validated.code);
    const std::vector<SensorPtr>& list = validated.value;
    const std::size_t n = list.size();

    ResolvedWorldConstraints resolved;
    // With no constraints given, resolved stays empty, and the refit near the end is skipped.
    if(!constraints.empty()) {
        Result<ResolvedWorldConstraints> resolution = resolveWorldConstraints(list, constraints);
        if(!resolution.passed()) return Out::error(resolution.code);
        resolved = std::move(resolution.value);
    }
    // This conflict throws, whereas bad handles or constraints return a code; since those are
    // checked first, their codes win when both are present.
    if(keepCameraCenters && !keptBaselineEdges.empty()) {
        throw std::runtime_error(
            "VernierFit::findNewCalibration: keepCameraCenters=true cannot be combined with non-empty "
            "keptBaselineEdges.");
    }
    // Keeps the calibrations as they were on entry; the rotation changes at the end are measured
    // against them.
    std::vector<std::shared_ptr<const CameraCalibration>> current;
    for(const SensorPtr& sensor : list) {
        current.push_back(world->getSensorCalibration(sensor));
        if(!current.back()) return Out::error(0xE9004);
    }
    const auto baselines = validateKeptBaselineEdges(keptBaselineEdges, n);
    if(!baselines.passed()) return Out::error(baselines.code);
    const auto tree = buildSensorSpanningTree(*world, list);
    if(!tree.passed()) return Out::error(tree.code);

    PerformanceModeParameters parameters = makePerformanceModeParameters(mode);
    parameters.filters.filters = ChainedFiltersParameters{}.filters;
    // The record's flag follows realignPair. The argument called keepCameraCenters acts instead
    // through reseedFromEssential, holdTranslation and the direction check in the loop.
    parameters.recalibration.keepCameraCenters = realignPair;

    // Holds the calibrations in progress, indexed like the sensor list. An entry is replaced, not
    // edited, so those in current stay as they were.
    std::vector<std::shared_ptr<const CameraCalibration>> working;
    for(const auto& calibration : current) working.push_back(std::make_shared<const CameraCalibration>(*calibration));
    std::vector<bool> solved(n, false);
    std::list<std::size_t> worklist;
    // Tree edges come in descending order of matches, so the front of the list is the
    // best-connected pair.
    for(std::size_t e = 0; e < tree.value.size(); ++e) worklist.push_back(e);
    std::size_t steps = 0;
    // Counted apart from steps because a step can succeed while its confidence rating fails.
    std::size_t ratedSteps = 0;
    double confidenceSum = 0.0;
    double currentErrorSum = 0.0;
    double newErrorSum = 0.0;
    const bool constrained = !resolved.pointDistances.empty() || !resolved.sensorDistances.empty();
    // Keeps a finished step alive so that it can be rated again after the world constraints move
    // the poses. The indices are stored after the swap, matching the order in which the process
    // was given its sensors.
    struct KeptStep {
        std::unique_ptr<FindNewCalibrationProcess> process;
        std::size_t a;
        std::size_t b;
    };
    std::vector<KeptStep> kept;
    const Utils& utils = globalUtils();

    while(!worklist.empty()) {
        auto chosen = worklist.begin();
        if(steps > 0) {
            // After the first step, an edge qualifies only if exactly one end is solved, so the
            // solved part grows as one connected piece. For edges 0-1, 2-3 and 1-2 in that order,
            // 1-2 is solved before 2-3.
            chosen = std::find_if(worklist.begin(), worklist.end(), [&](std::size_t e) {
                return solved[tree.value[e].a] != solved[tree.value[e].b];
            });
            if(chosen == worklist.end()) return Out::error(0xE9008);
        }
        const PairwiseTreeEdge edge = tree.value[*chosen];
        worklist.erase(chosen);
        std::size_t a = edge.a;
        std::size_t b = edge.b;
        // From here on, a is the sensor already placed and b the one to place. In the first step
        // neither is placed, so the edge keeps its order.
        if(steps > 0 && !solved[a]) std::swap(a, b);

        PerformanceModeParameters step = parameters;
        step.recalibration.ceres.reseedFromEssential = !keepCameraCenters;
        if(keepCameraCenters && steps > 0) step.recalibration.ceres.holdTranslation = true;
        auto process = processFactory->createFindNewCalibration(world->measurementPairs(list[a], list[b]), list[a],
                                                                list[b], working[a], working[b], step, false);
        if(!process) return Out::error(0xE9009);
        process->runAndWait();
        if(!resultCodePasses(process->code)) return Out::error(process->code);
        const auto newA = calibrationOf(process->result.newCalibrationA);
        const auto newB = calibrationOf(process->result.newCalibrationB);
        if(!newA || !newB) return Out::error(0xE9009);
        // Must run before working is overwritten below, because the old direction is read from it.
        if(keepCameraCenters && !directionKept(working[a]->pose, working[b]->pose, newA->pose, newB->pose)) {
            return Out::error(0xE900A);
        }
        // The first pair sets the frame that later sensors are chained onto, so both of its new
        // calibrations are taken as they are.
        if(steps == 0) {
            working[a] = newA;
            working[b] = newB;
            solved[a] = solved[b] = true;
        } else {
            // The solve may have moved a as well, so only the pose of b relative to a is used,
            // placed on top of the pose a already has. Taking newB's pose directly would break its
            // fit with the sensors solved earlier.
            const Eigen::Matrix4d composed =
                utils.relativePose(newA->pose, newB->pose) * utils.poseToMatrix(working[a]->pose);
            // Copies newB so that everything except the pose is kept from the solve.
            auto moved = std::make_shared<CameraCalibration>(*newB);
            moved->pose = utils.matrixToPose(composed);
            working[b] = std::move(moved);
            solved[b] = true;
        }
        // A step whose rating failed has no confidence to average.
        if(process->dataConfidenceRated) {
            confidenceSum += process->result.dataConfidence;
            ++ratedSteps;
        }
        if(process->result.difference) {
            currentErrorSum += process->result.difference->sampsonErrorCurrent;
            newErrorSum += process->result.difference->sampsonErrorNew;
        }
        ++steps;
        // The process is moved away here, so its results must be read before this line.
        if(constrained) kept.push_back({std::move(process), a, b});
    }

    EdgePairs treePairs;
    for(const PairwiseTreeEdge& edge : tree.value) treePairs.emplace_back(edge.a, edge.b);
    // Baselines are adjusted before the world constraints, whose solve then starts from the
    // adjusted poses.
    if(!keptBaselineEdges.empty()) {
        const auto adjusted = solveBaselineAdjustment(working, baselines.value, treePairs);
        if(!adjusted.passed()) return Out::error(adjusted.code);
        working = adjusted.value;
    }
    if(constrained) {
        const auto fitted = solveWorldConstraints(working, treePairs, resolved);
        if(!fitted.passed()) return Out::error(fitted.code);
        working = fitted.value;
        // The sums gathered in the loop describe poses that no longer hold, so the new error and
        // the confidence are computed again from the fitted ones. currentErrorSum is left alone,
        // as it does not describe the new result.
        confidenceSum = 0.0;
        ratedSteps = 0;
        newErrorSum = 0.0;
        for(const KeptStep& step : kept) {
            newErrorSum += step.process->meanSampsonError(working[step.a], working[step.b]);
            const auto rating = step.process->createDataConfidenceProcess(working[step.a], working[step.b]);
            rating->runAndWait();
            const Result<double> confidence = rating->result();
            if(confidence.passed()) {
                confidenceSum += confidence.value;
                ++ratedSteps;
            }
        }
    }

    CameraCalibrationHandleList out;
    for(const auto& calibration : working) out.calibrations.push_back(std::make_shared<const CameraCalibrationHandle>(calibration));
    // With no steps the sums are zero, and a divisor of 1 gives 0 instead of NaN.
    const double divisor = steps == 0 ? 1.0 : static_cast<double>(steps);
    out.meanDataConfidence = ratedSteps == 0 ? 0.0 : confidenceSum / static_cast<double>(ratedSteps);
    out.meanSampsonErrorCurrent = currentErrorSum / divisor;
    out.meanSampsonErrorNew = newErrorSum / divisor;
    for(std::size_t k = 0; k < n; ++k) {
        // Visits each pair once, with the sensor listed earlier as the first of the key: three
        // sensors give 0-1, 0-2 and 1-2.
        for(std::size_t l = k + 1; l < n; ++l) {
            out.rotationChanges[{sensors[k], sensors[l]}] =
                rotationDifferenceDegrees(current[k], current[l], working[k], working[l]);
        }
    }
    return Out::ok(std::move(out));
}

}  // namespace vrnf
