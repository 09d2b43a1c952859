/*
 * Turns stored stereo matches and a calibration pair into a single confidence value, or a failing
 * code. The base class supplies the shared steps, from stereo errors through outlier filtering to
 * recalibration, and caches their results under the filter chain and settings that produced them.
 * The two derived processes choose the steps a metric type needs, reduce the outcome to one number
 * and pass it through applyTransform. Metric failures travel in the code of the `out` result,
 * while missing calibrations or matches throw. Cache keys are written only after the step they
 * describe has succeeded, so a failed step leaves the earlier entry usable.
 */
#include "features/metrics/ComputeMetricProcesses.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/math/Utils.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "features/filters/FilterProcess.hpp"
#include "features/projection/ReprojectionErrorProcesses.hpp"
#include "solvers/RecalibrateDeviceProcess.hpp"

namespace vrnf {

namespace {

void requireCalibrations(const std::shared_ptr<const CameraCalibration>& a,
                         const std::shared_ptr<const CameraCalibration>& b) {
    if(!a || !b) throw std::runtime_error("Missing Calibration data");
}

// Appends in the fixed order point, sift, charuco behind whatever `out` already holds. All three
// containers are dereferenced, so none may be null.
void appendAll(std::vector<double>& out, const ScalarStorage& values) {
    for(const auto* container : {values.point.get(), values.sift.get(), values.charuco.get()})
        out.insert(out.end(), container->begin(), container->end());
}

Eigen::Matrix3d rotationOf(const CameraCalibration& calibration) {
    const auto& r = calibration.pose.rotation;
    return globalUtils().rvecToRotationMatrix(Eigen::Vector3d(r[0], r[1], r[2]));
}

// Declared ahead because sameStep and sameChain call each other: a step may itself be a chain, and
// nested chains are compared recursively.
bool sameChain(const std::vector<std::shared_ptr<FilterParams>>& a, const std::vector<std::shared_ptr<FilterParams>>& b);

/// Whether two filter steps filter alike: same kind and same settings.
bool sameStep(const FilterParams* a, const FilterParams* b) {
    // Also covers two null steps, so the next line only has to reject the case where one of them
    // is null.
    if(a == b) return true;
    if(!a || !b) return false;
    if(const auto* madA = dynamic_cast<const FilterErrorsWithMADParameters*>(a)) {
        const auto* madB = dynamic_cast<const FilterErrorsWithMADParameters*>(b);
        // Thresholds are compared exactly. A tiny difference counts as a different step, which
        // costs a recomputation but never reuses a result made with other settings.
        return madB && madA->threshold == madB->threshold && madA->recalibration == madB->recalibration;
    }
    if(const auto* ransacA = dynamic_cast<const FilterWithRansacParameters*>(a)) {
        const auto* ransacB = dynamic_cast<const FilterWithRansacParameters*>(b);
        return ransacB && ransacA->threshold == ransacB->threshold && ransacA->confidence == ransacB->confidence;
    }
    if(const auto* chainA = dynamic_cast<const ChainedFiltersParameters*>(a)) {
        const auto* chainB = dynamic_cast<const ChainedFiltersParameters*>(b);
        return chainB && sameChain(chainA->filters, chainB->filters);
    }
    // A kind not handled above matches only itself, through the pointer test at the top. Add a
    // branch for a new filter kind, or equal settings in separate objects will miss the cache.
    return false;
}

bool sameChain(const std::vector<std::shared_ptr<FilterParams>>& a, const std::vector<std::shared_ptr<FilterParams>>& b) {
    // Order matters as well as content: the same two filters in swapped positions are a different
    // chain.
    if(a.size() != b.size()) return false;
    for(std::size_t i = 0; i < a.size(); ++i)
        if(!sameStep(a[i].get(), b[i].get())) return false;
    return true;
}

/// A passing code of a sub-step counts as success.
uint32_t failingCode(const Result<void>& outcome) { return outcome.passed() ? 0 : outcome.code; }

}  // namespace

ComputeMetricProcess::ComputeMetricProcess(std::shared_ptr<IProcessFactory> factory,
                                           std::shared_ptr<ResultStorage> resultStorage)
    : factory(std::move(factory)), resultStorage(std::move(resultStorage)) {}

void ComputeMetricProcess::requireMatches() const {
    const auto& matches = resultStorage->matches;
    if(!matches || !matches->points1 || !matches->points2)
        throw std::runtime_error("ComputeMetricProcess: missing data!");
}

// For a non-negative scale and value, both formulas give 1 at value 0 and fall as the value grows,
// so a small error becomes a high confidence. With scale 2 and value 0.5, transform 1 gives 1 / (1
// + 1) = 0.5; with scale 4, transform 2 gives 1 / (4 * 0.25 + 1) = 0.5. Other transform numbers
// pass the value through.
double ComputeMetricProcess::applyTransform(int32_t transform, double scale, double value) {
    if(transform == 1) return 1.0 / (scale * value + 1.0);
    if(transform == 2) return 1.0 / (scale * value * value + 1.0);
    return value;
}

// Answers only for the key, not for the calibrations themselves, so callers also test that both
// recalibrated pointers are set.
bool ComputeMetricProcess::recalibrationCachedFor(const ChainedFiltersParameters& chain,
                                                  const RecalibrationParameters& settings) const {
    return recalibrationForAll ||
           (recalibrationKey && sameChain(recalibrationKey->first, chain.filters) && recalibrationKey->second == settings);
}

void ComputeMetricProcess::rememberRecalibration(const ChainedFiltersParameters& chain,
                                                 const RecalibrationParameters& settings) {
    // The key shares the filter parameter objects rather than copying them, so they must stay
    // unchanged while the cache is in use. Resetting the flag below ends the reuse of a supplied
    // pair for every record.
    recalibrationKey.emplace(chain.filters, settings);
    recalibrationForAll = false;
}

Task ComputeMetricProcess::computeStereoErrors(CalibrationPtr a, CalibrationPtr b) {
    ResultStorage& storage = *resultStorage;
    // Comes before the checks below, so with both error sets stored, neither calibrations nor
    // matches are needed.
    if(storage.reprojectionErrors1 && storage.reprojectionErrors2) co_return Result<void>{};
    const auto matches = storage.matches;
    if(!a || !b || !matches || !matches->points1 || !matches->points2)
        throw std::runtime_error("ComputeMetricProcess: missing data.");
    if(matches->points1->totalSize() > 0 && matches->points2->totalSize() > 0) {
        const auto errors = factory->createComputeStereoReprojectionError(a, b, matches->points1, matches->points2);
        co_await errors->run();
        storage.reprojectionErrors1 = errors->errorsA;
        storage.reprojectionErrors2 = errors->errorsB;
    } else {
        // With no points in one of the cameras there is nothing to compare. Default storages are
        // set instead, so collectKeptErrors can dereference both pointers.
        storage.reprojectionErrors1 = std::make_shared<const ScalarStorage>();
        storage.reprojectionErrors2 = std::make_shared<const ScalarStorage>();
    }
    co_return Result<void>{};
}

// Builds the filter for the current chain and keeps it in errorFilter. The cache is keyed by the
// chain alone; the calibrations are not part of the comparison.
Task ComputeMetricProcess::computeErrorFilter(CalibrationPtr a, CalibrationPtr b,
                                              const ChainedFiltersParameters& chain) {
    if(errorFilter && sameChain(errorFilterChain, chain.filters)) co_return Result<void>{};
    // The filter process works from the result storage, so the calibrations are placed there
    // before it is created.
    resultStorage->calibration1 = a;
    resultStorage->calibration2 = b;
    const auto filtering = factory->createFilter(resultStorage, std::make_shared<const FeatureDependentFilter>());
    co_await filtering->filterChained(chain);
    errorFilter = filtering->currentFilter();
    errorFilterChain = chain.filters;
    co_return Result<void>{};
}

Task ComputeMetricProcess::collectKeptErrors(CalibrationPtr a, CalibrationPtr b,
                                             const ChainedFiltersParameters& chain) {
    // Calibrations are compared by address, not by content: an equal calibration in another object
    // causes the errors to be collected again.
    if(keptErrors && sameChain(keptErrorsChain, chain.filters) && keptErrorsCalibrations == std::pair{a.get(), b.get()})
        co_return Result<void>{};
    auto collected = std::make_shared<std::vector<double>>();
    co_await computeStereoErrors(a, b);
    const ScalarStorage& e1 = *resultStorage->reprojectionErrors1;
    const ScalarStorage& e2 = *resultStorage->reprojectionErrors2;
    // The unfiltered total is the upper bound. With 120 errors per camera, room for 240 is
    // reserved even if the chain keeps fewer.
    collected->reserve(e1.totalSize() + e2.totalSize());
    if(chain.filters.empty()) {
        appendAll(*collected, e1);
        appendAll(*collected, e2);
    } else {
        co_await computeErrorFilter(a, b, chain);
        appendAll(*collected, errorFilter->apply(e1));
        appendAll(*collected, errorFilter->apply(e2));
    }
    // Published only once complete, together with its key, so an exception in an awaited step
    // leaves the former list and key in agreement.
    keptErrors = std::move(collected);
    keptErrorsChain = chain.filters;
    keptErrorsCalibrations = {a.get(), b.get()};
    co_return Result<void>{};
}

Task ComputeMetricProcess::recalibrateFromStoredData(CalibrationPtr a, CalibrationPtr b,
                                                     const ChainedFiltersParameters& chain,
                                                     const RecalibrationParameters& settings, CalibrationPtr& outA,
                                                     CalibrationPtr& outB) {
    std::shared_ptr<const PointStorage> points1 = resultStorage->matches->points1;
    std::shared_ptr<const PointStorage> points2 = resultStorage->matches->points2;
    if(!chain.filters.empty()) {
        // The filter run gets its own storage with the same matches, so the calibrations and
        // reprojection errors in resultStorage are not replaced by it.
        auto scratch = std::make_shared<ResultStorage>();
        scratch->matches = resultStorage->matches;
        scratch->calibration1 = a;
        scratch->calibration2 = b;
        const auto filtering = factory->createFilter(scratch, std::make_shared<const FeatureDependentFilter>());
        co_await filtering->filterChained(chain);
        const std::shared_ptr<const FeatureDependentFilter> filter = filtering->currentFilter();
        // The filter yields new storages, and the stored matches keep all their rows for later
        // records with another chain.
        points1 = std::make_shared<const PointStorage>(filter->apply(*points1));
        points2 = std::make_shared<const PointStorage>(filter->apply(*points2));
    }
    const auto recalibration = factory->createRecalibrateDevice(a, b, points1, points2, settings);
    co_await recalibration->run();
    // Leaving before the assignments keeps the former pair and its key together. A status that
    // passes with a nonzero code still goes on.
    if(!recalibration->status.passed()) co_return recalibration->status;
    outA = recalibration->newCalibrationA;
    outB = recalibration->newCalibrationB;
    rememberRecalibration(chain, settings);
    co_return Result<void>{};
}

ComputeCalibrationConfidenceProcess::ComputeCalibrationConfidenceProcess(
    std::shared_ptr<IProcessFactory> factory, std::shared_ptr<const CameraCalibration> calibrationA,
    std::shared_ptr<const CameraCalibration> calibrationB, std::shared_ptr<ResultStorage> resultStorage,
    const MetricParameters& metric)
    : ComputeMetricProcess(std::move(factory), std::move(resultStorage)),
      calibrationA(std::move(calibrationA)),
      calibrationB(std::move(calibrationB)),
      currentMetric(metric),
      metrics{metric} {
    // The members are checked through `this->` because the parameters of the same name have
    // already been moved from and are null here.
    requireCalibrations(this->calibrationA, this->calibrationB);
}

void ComputeCalibrationConfidenceProcess::setMetrics(std::vector<MetricParameters>&& list) {
    // Guards against being handed the process's own list, which would otherwise be cleared. An
    // empty list leaves currentMetric alone, and run() then ends with code 0xEA101.
    if(&list != &metrics) {
        metrics = std::move(list);
        list.clear();
    }
    if(!metrics.empty()) currentMetric = metrics.front();
}

// Averages the errors of both cameras together, in one list. `out` refers to a local of run(),
// which stays alive because run() awaits this task.
Task ComputeCalibrationConfidenceProcess::meanErrorMetric(Result<double>& out) {
    co_await collectKeptErrors(calibrationA, calibrationB, currentMetric.filterChain);
    if(keptErrors->empty()) {
        out.code = 0xEA101;
        co_return Result<void>{};
    }
    const Result<double> mean = utils->mean(*keptErrors);
    // Passing codes are mapped to 0 because run() treats every nonzero code as a failure.
    out.code = failingCode(Result<void>{mean.code});
    if(out.code == 0) out.value = mean.value;
    co_return Result<void>{};
}

Task ComputeCalibrationConfidenceProcess::rotationChangeMetric(int32_t type, Result<double>& out) {
    const ChainedFiltersParameters& chain = currentMetric.filterChain;
    const RecalibrationParameters& settings = currentMetric.recalibrationSettings;
    // Types 2 to 5 read different parts of the same vector, so records that share chain and
    // settings need just one recalibration. A different chain or different settings rebuild the
    // vector even if it is set.
    if(!rotationChange || !recalibrationCachedFor(chain, settings)) {
        requireMatches();
        if(!recalibratedA || !recalibratedB || !recalibrationCachedFor(chain, settings)) {
            const Result<void> outcome =
                co_await recalibrateFromStoredData(calibrationA, calibrationB, chain, settings, recalibratedA,
                                                   recalibratedB);
            out.code = failingCode(outcome);
            if(out.code != 0) co_return Result<void>{};
        }
        // M is the rotation between the two cameras as calibrated and N the same after
        // recalibration. N * Mᵀ is what turns M into N, and it is the identity when nothing
        // changed. If M is 10° about z and N is 10.5°, the vector is about (0, 0, 0.0087) radians:
        // types 4 and 5 give 0.0087, types 2 and 3 give 0.
        const Eigen::Matrix3d M = rotationOf(*calibrationB) * rotationOf(*calibrationA).transpose();
        const Eigen::Matrix3d N = rotationOf(*recalibratedB) * rotationOf(*recalibratedA).transpose();
        rotationChange = std::make_shared<Eigen::Vector3d>(utils->rotationMatrixToRvec(N * M.transpose()));
    }
    const Eigen::Vector3d& change = *rotationChange;
    out.code = 0;
    out.value = type == 2 ? std::abs(change.x()) : type == 3 ? std::abs(change.y())
              : type == 4 ? std::abs(change.z())
                          : change.norm();
    co_return Result<void>{};
}

Task ComputeCalibrationConfidenceProcess::run() {
    std::vector<double> values;
    values.reserve(metrics.size());
    for(const MetricParameters& record : metrics) {
        // The metric methods read chain and settings from currentMetric, so it must be set before
        // they are called. After the run it holds the last record handled.
        currentMetric = record;
        // Starting with a failing code makes a record of an unknown type end the run as a failure.
        Result<double> metric{0xEA101, 0.0};
        if(currentMetric.type == 1)
            co_await meanErrorMetric(metric);
        else if(currentMetric.type >= 2 && currentMetric.type <= 5)
            co_await rotationChangeMetric(currentMetric.type, metric);
        // The first failing record decides the outcome: its code becomes the confidence, and
        // values already gathered are dropped.
        if(metric.code != 0) {
            confidence = metric;
            co_return Result<void>{};
        }
        values.push_back(applyTransform(currentMetric.transform, currentMetric.scale, metric.value));
    }
    if(values.empty())
        confidence = Result<double>{0xEA101, 0.0};
    else
        confidence = Result<double>::ok(*std::min_element(values.begin(), values.end()));
    co_return Result<void>{};
}

ComputeDataConfidenceProcess::ComputeDataConfidenceProcess(std::shared_ptr<IProcessFactory> factory,
                                                           std::shared_ptr<const CameraCalibration> calibrationA,
                                                           std::shared_ptr<const CameraCalibration> calibrationB,
                                                           std::shared_ptr<ResultStorage> resultStorage,
                                                           const MetricParameters& metric)
    : ComputeMetricProcess(std::move(factory), std::move(resultStorage)),
      metric(metric),
      calibrationA(std::move(calibrationA)),
      calibrationB(std::move(calibrationB)) {
    requireCalibrations(this->calibrationA, this->calibrationB);
}

void ComputeDataConfidenceProcess::setRecalibratedCalibrations(std::shared_ptr<const CameraCalibration> a,
                                                               std::shared_ptr<const CameraCalibration> b) {
    recalibratedA = std::move(a);
    recalibratedB = std::move(b);
    // Marks the pair as valid for any chain and settings. If either pointer is null,
    // errorVarianceMetric still recalibrates.
    recalibrationSuppliedForAll();
}

Task ComputeDataConfidenceProcess::errorVarianceMetric(Result<double>& out) {
    if(!recalibratedA || !recalibratedB || !recalibrationCachedFor(metric.filterChain, metric.recalibrationSettings)) {
        requireMatches();
        const Result<void> outcome = co_await recalibrateFromStoredData(
            calibrationA, calibrationB, metric.filterChain, metric.recalibrationSettings, recalibratedA, recalibratedB);
        out.code = failingCode(outcome);
        if(out.code != 0) co_return Result<void>{};
    }
    // Has to follow the recalibration, since it is the recalibrated pair, not the original one,
    // that is passed on and becomes part of the cache key.
    co_await collectKeptErrors(recalibratedA, recalibratedB, metric.filterChain);
    if(keptErrors->empty()) {
        out.code = 0xEA101;
        co_return Result<void>{};
    }
    const Result<double> variance = utils->variance(*keptErrors);
    out.code = failingCode(Result<void>{variance.code});
    if(out.code == 0) out.value = variance.value;
    co_return Result<void>{};
}

Task ComputeDataConfidenceProcess::run() {
    Result<double> value{0xEA101, 0.0};
    if(metric.type == 1) co_await errorVarianceMetric(value);
    // Only a successful value is transformed; a failure keeps its code and the value 0. A variance
    // of 0.25 with transform 1 and scale 4 becomes 1 / (1 + 1) = 0.5.
    if(value.code == 0) value.value = applyTransform(metric.transform, metric.scale, value.value);
    confidence = value;
    co_return Result<void>{};
}

}  // namespace vrnf
