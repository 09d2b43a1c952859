/*
 * Narrows a pair's matches step by step, with each step starting from the latest filter and
 * appending its result to the history. The MAD step judges stored reprojection errors and computes
 * them first if either set is missing; the RANSAC step judges the matched points directly. A chain
 * dispatches its entries to these steps by their dynamic type. Masks, errors and points share one
 * row order per feature kind, so a row index names the same match in each of them.
 */
#include "features/filters/FilterProcess.hpp"

#include <cmath>
#include <stdexcept>

#include <opencv2/calib3d.hpp>

#include "core/math/Utils.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "features/projection/ReprojectionErrorProcesses.hpp"
#include "solvers/RecalibrateDeviceProcess.hpp"
#include "solvers/TriangulatePointsProcess.hpp"

namespace vrnf {

namespace {

// Kind numbers must follow FeatureDependentFilter::filterOf: 0 point, 1 sift, 2 charuco. Otherwise
// a mask would be applied to another kind's errors.
const std::vector<double>& scalarsOf(const ScalarStorage& storage, std::size_t kind) {
    return kind == 0 ? *storage.point : kind == 1 ? *storage.sift : *storage.charuco;
}

/// Replaces the mask of one kind and recounts its kept rows.
void setMask(FeatureDependentFilter& filter, std::size_t kind, std::vector<bool> mask) {
    filter.filterOf(kind) = Filter(std::make_shared<std::vector<bool>>(std::move(mask)), -1);
}

}  // namespace

// The given filter is copied, so later changes by the caller do not reach this process. A null
// filter becomes a default one, whose empty masks keep every row.
FilterProcess::FilterProcess(std::shared_ptr<IProcessFactory> factory, std::shared_ptr<ResultStorage> resultStorage,
                             const std::shared_ptr<const FeatureDependentFilter>& filter)
    : initialFilter(filter ? std::make_shared<const FeatureDependentFilter>(*filter)
                           : std::make_shared<const FeatureDependentFilter>()),
      resultStorage(std::move(resultStorage)),
      factory(std::move(factory)) {
    // The member is tested because the parameter of the same name has already been moved from.
    if(!this->resultStorage) throw std::runtime_error("Result storage is null.");
}

Task FilterProcess::run() { co_return Result<void>{}; }

std::shared_ptr<const FeatureDependentFilter> FilterProcess::filterAt(std::size_t index) const {
    return history.at(index);
}

std::shared_ptr<const FeatureDependentFilter> FilterProcess::currentFilter() const {
    return history.empty() ? initialFilter : history.back();
}

std::shared_ptr<FeatureDependentFilter> FilterProcess::makeWorkingFilter() const {
    // A deep copy, so editing the working filter leaves the history entries and the initial filter
    // as they were.
    return std::make_shared<FeatureDependentFilter>(*currentFilter());
}

void FilterProcess::pushFilter(const FeatureDependentFilter& filter) {
    history.push_back(std::make_shared<const FeatureDependentFilter>(filter));
}

Task FilterProcess::computeMissingReprojectionErrors(const RecalibrationParameters& recalibration) {
    ResultStorage& storage = *resultStorage;
    // Both sets must be present; if just one is, both are computed again so that they come from
    // the same triangulation.
    if(storage.reprojectionErrors1 && storage.reprojectionErrors2) co_return Result<void>{};
    const std::shared_ptr<const MatchStorage> matches = storage.matches;
    if(!factory || !storage.calibration1 || !storage.calibration2 || !matches || !matches->points1 ||
       !matches->points2)
        throw std::runtime_error("Reprojection errors computation has to be run before filtering them with MAD.");
    // With no points there is nothing to triangulate, so empty error sets are stored, which count
    // as computed on the next call.
    if(matches->points1->totalSize() == 0 || matches->points2->totalSize() == 0) {
        storage.reprojectionErrors1 = std::make_shared<const ScalarStorage>();
        storage.reprojectionErrors2 = std::make_shared<const ScalarStorage>();
        co_return Result<void>{};
    }
    const std::unique_ptr<RecalibrateDeviceProcess> recalibrate = factory->createRecalibrateDevice(
        storage.calibration1, storage.calibration2, matches->points1, matches->points2, recalibration);
    co_await recalibrate->run();
    // A recalibration that does not pass ends the step before any error is stored, and its status
    // goes back to the caller.
    if(!recalibrate->status.passed()) co_return recalibrate->status;
    // The new calibrations serve the triangulation and the errors below; this method does not
    // write them back to the result storage.
    const std::shared_ptr<const CameraCalibration> first = recalibrate->newCalibrationA;
    const std::shared_ptr<const CameraCalibration> second = recalibrate->newCalibrationB;

    const std::unique_ptr<TriangulatePointsProcess> triangulation =
        factory->createTriangulatePoints(first, second, matches->points1, matches->points2);
    co_await triangulation->run();
    const std::unique_ptr<ComputeReprojectionErrorProcess> errors1 =
        factory->createComputeReprojectionError(first, matches->points1, triangulation->points3d, true);
    co_await errors1->run();
    storage.reprojectionErrors1 = errors1->errors;
    const std::unique_ptr<ComputeReprojectionErrorProcess> errors2 =
        factory->createComputeReprojectionError(second, matches->points2, triangulation->points3d, true);
    co_await errors2->run();
    storage.reprojectionErrors2 = errors2->errors;
    co_return Result<void>{};
}

Task FilterProcess::filterErrorsWithMAD(const FilterErrorsWithMADParameters& parameters) {
    const Result<void> computed = co_await computeMissingReprojectionErrors(parameters.recalibration);
    if(!computed.passed()) co_return computed;

    // Read only after the await above, which may have just filled them in.
    const std::shared_ptr<const ScalarStorage> e1 = resultStorage->reprojectionErrors1;
    const std::shared_ptr<const ScalarStorage> e2 = resultStorage->reprojectionErrors2;
    if(!e1 || !e2 || e1->totalSize() != e2->totalSize() || !e1->sameShape(*e2))
        throw std::runtime_error("Mismatch in reprojectionErrors pair sizes.");
    const std::shared_ptr<FeatureDependentFilter> w = makeWorkingFilter();
    if(!w->fits(*e1)) throw std::runtime_error("Mismatch in input filter mask size and reprojectionErrors size.");
    // The statistics come from the rows still kept, so outliers rejected by earlier steps no
    // longer widen the spread.
    const ScalarStorage kept1 = w->apply(*e1);
    const ScalarStorage kept2 = w->apply(*e2);
    if(!kept1.sameShape(kept2) || kept1.totalSize() != kept2.totalSize())
        throw std::runtime_error("Mismatch in reprojectionErrors pair sizes.");

    const auto [median1, mad1] = utils->medianAbsoluteDeviation(kept1).value;
    const auto [median2, mad2] = utils->medianAbsoluteDeviation(kept2).value;
    // Neither image has any spread to divide by, so nothing is rejected. The unchanged filter is
    // still pushed, so the step has its history entry.
    if(mad1 == 0.0 && mad2 == 0.0) {
        pushFilter(*w);
        co_return Result<void>{};
    }
    for(std::size_t kind = 0; kind < 3; ++kind) {
        std::vector<bool> mask = *w->filterOf(kind).mask();
        const std::vector<double>& errors1 = scalarsOf(*e1, kind);
        const std::vector<double>& errors2 = scalarsOf(*e2, kind);
        for(std::size_t i = 0; i < mask.size(); ++i) {
            // Rejected rows stay rejected; a step can only narrow the filter.
            if(!mask[i]) continue;
            // With median 0.5, deviation 0.2 and threshold 3, an error of 1.0 scores 2.5 and
            // stays, while 1.2 scores 3.5 and goes. A deviation of zero gives score 0, which
            // leaves the decision to the other image.
            const double score1 = mad1 > 0.0 ? std::abs(errors1.at(i) - median1) / mad1 : 0.0;
            const double score2 = mad2 > 0.0 ? std::abs(errors2.at(i) - median2) / mad2 : 0.0;
            // Written so that a NaN score rejects the row.
            mask[i] = score1 <= parameters.threshold && score2 <= parameters.threshold;
        }
        setMask(*w, kind, std::move(mask));
    }
    pushFilter(*w);
    co_return Result<void>{};
}

Task FilterProcess::filterWithRansac(const FilterWithRansacParameters& parameters) {
    const std::shared_ptr<const MatchStorage> matches = resultStorage->matches;
    if(!matches || !matches->points1 || !matches->points2) throw std::runtime_error("Filter requires matched points.");
    const PointStorage& points1 = *matches->points1;
    const PointStorage& points2 = *matches->points2;
    if(points1.totalSize() != points2.totalSize() || !points1.sameShape(points2))
        throw std::runtime_error("Mismatch in matched points pair sizes.");
    const std::shared_ptr<FeatureDependentFilter> w = makeWorkingFilter();
    if(!w->fits(points1)) throw std::runtime_error("Mismatch in input filter mask size and matched points size.");
    // The count serves the early exit and the reserve. While some mask is empty, the total number
    // of points stands in as an upper bound.
    std::size_t n = points1.totalSize();
    if(!w->hasEmptyMask()) n = w->pointFilter.keptCount() + w->siftFilter.keptCount() + w->charucoFilter.keptCount();
    if(n == 0) {
        pushFilter(*w);
        co_return Result<void>{};
    }
    std::vector<cv::Point2d> p1;
    std::vector<cv::Point2d> p2;
    p1.reserve(n);
    p2.reserve(n);
    // begin() also sizes empty masks, which the write-back loop needs in order to visit their
    // rows. The same masks applied to two storages of equal shape keep p1[k] and p2[k] the same
    // match.
    p1.assign(w->begin(points1), w->end(points1));
    p2.assign(w->begin(points2), w->end(points2));
    if(p1.empty() || p2.empty()) {
        pushFilter(*w);
        co_return Result<void>{};
    }
    std::vector<uchar> inliers;
    // Focal length 1 and principal point (0, 0) mean the points are taken as normalized
    // coordinates, so the threshold is in those units too: 0.001 is about one pixel at a focal
    // length of 1000 pixels.
    const cv::Mat E = cv::findEssentialMat(p1, p2, 1.0, cv::Point2d(0, 0), cv::RANSAC, parameters.confidence,
                                           parameters.threshold, inliers);
    // Without a matrix there is no verdict on any match, so the filter passes on unchanged.
    if(E.empty()) {
        pushFilter(*w);
        co_return Result<void>{};
    }
    // Counts kept rows across the three kinds, in the order the iterators listed them. Mask
    // {1,0,1} with inliers {0,1} becomes {0,0,1}; advancing on rejected rows would shift the
    // verdicts.
    std::size_t j = 0;
    for(std::size_t kind = 0; kind < 3; ++kind) {
        std::vector<bool> mask = *w->filterOf(kind).mask();
        for(std::size_t i = 0; i < mask.size(); ++i) {
            if(!mask[i]) continue;
            mask[i] = inliers.at(j) != 0;
            ++j;
        }
        setMask(*w, kind, std::move(mask));
    }
    pushFilter(*w);
    co_return Result<void>{};
}

// Each step picks up the previous one's result through currentFilter(), and nested chains recurse.
// When a step fails or an entry is null, the filters pushed by earlier steps stay in the history.
Task FilterProcess::filterChained(const ChainedFiltersParameters& parameters) {
    for(const std::shared_ptr<FilterParams>& entry : parameters.filters) {
        if(!entry) throw std::runtime_error("Missing chain of filters.");
        Result<void> outcome;
        if(const auto* mad = dynamic_cast<const FilterErrorsWithMADParameters*>(entry.get()))
            outcome = co_await filterErrorsWithMAD(*mad);
        else if(const auto* ransac = dynamic_cast<const FilterWithRansacParameters*>(entry.get()))
            outcome = co_await filterWithRansac(*ransac);
        else if(const auto* chain = dynamic_cast<const ChainedFiltersParameters*>(entry.get()))
            outcome = co_await filterChained(*chain);
        else
            throw std::runtime_error("Error processing unknown type of filter parameters.");
        if(!outcome.passed()) co_return outcome;
    }
    co_return Result<void>{};
}

}  // namespace vrnf
