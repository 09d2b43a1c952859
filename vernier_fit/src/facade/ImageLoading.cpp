// The facade's two ways in for images: a stereo pair, or the images of several sensors taken
// at one moment. Matches are cleaned with RANSAC and stored in the World under a budget per
// sensor pair.
#include <set>

#include "core/math/PointConversions.hpp"
#include "core/math/Utils.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "facade/SensorTree.hpp"
#include "features/detection/ImageLoadingProcesses.hpp"
#include "features/filters/FilterProcess.hpp"
#include "solvers/UndistortPointsProcess.hpp"
#include "vrnf/VernierFit.hpp"

namespace vrnf {

namespace {

// Both ways of loading share these settings. maxFeatures also serves them as the budget of stored
// matches for one sensor pair.
ImageLoadingSettings loadingSettings() {
    ImageLoadingSettings settings;
    settings.maxFeatures = 20000;
    settings.siftParameters = std::make_shared<DetectAndComputeSIFTParameters>();
    settings.matchParameters = std::make_shared<MatchSIFTFeaturesParameters>();
    return settings;
}

// A chain of a single RANSAC filter with its default parameters.
ChainedFiltersParameters ransacChain() {
    ChainedFiltersParameters chain;
    chain.filters = {std::make_shared<FilterWithRansacParameters>()};
    return chain;
}

/// The matches of `matches` that `filter` keeps, with the same feature records.
std::shared_ptr<const MatchStorage> keptMatches(const MatchStorage& matches, const FeatureDependentFilter& filter) {
    return std::make_shared<const MatchStorage>(
        matches.features1, matches.features2, std::make_shared<const PointStorage>(filter.apply(*matches.points1)),
        std::make_shared<const PointStorage>(filter.apply(*matches.points2)),
        std::make_shared<const IndexStorage>(filter.apply(*matches.indices1)),
        std::make_shared<const IndexStorage>(filter.apply(*matches.indices2)));
}

// Any missing level counts as no features. A pair is stored only when both of its sides pass this
// test.
bool hasFeatures(const std::shared_ptr<const FeatureStorage>& features) {
    return features && features->descriptors && features->descriptors->totalSize() > 0;
}

}  // namespace

// Loads, filters and stores one pair in that order, blocking the caller at each wait. The World's
// measurements are touched only after loading and filtering have succeeded.
Result<void> VernierFit::loadStereoImagePair(const ImageData& imageA, const ImageData& imageB,
                                             const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                             const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                             uint32_t timestamp) {
    const Utils& utils = globalUtils();
    const cv::Mat matA = utils.imageDataToMat(imageA);
    const cv::Mat matB = utils.imageDataToMat(imageB);
    const SensorPtr a = sensorOf(sensorA);
    const SensorPtr b = sensorOf(sensorB);
    if(!a || !b) return Result<void>::error(0xE9004);
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    {
        // Both calibrations are read under one hold of the mutex, so no change made under it can
        // fall between them. The lock is gone before the long work starts.
        const std::lock_guard lock(world->calibrationMutex);
        calibrationA = world->getSensorCalibrationUnlocked(a);
        calibrationB = world->getSensorCalibrationUnlocked(b);
    }
    // Shared with the loading process: the features and matches read below are what it left here.
    const auto storage = std::make_shared<ResultStorage>();
    const ImageLoadingSettings settings = loadingSettings();
    const auto loading = processFactory->createLoadStereoImagePair(matA, matB, a, b, calibrationA, calibrationB,
                                                                   timestamp, storage, settings);
    loading->runAndWait();
    if(!loading->status.passed()) return loading->status;

    // Stays empty when the loader found no matches, so the two measurements can still be stored as
    // a pair.
    std::shared_ptr<const MatchStorage> matches = std::make_shared<const MatchStorage>();
    if(storage->matches) {
        const auto filter = processFactory->createFilter(storage, std::make_shared<const FeatureDependentFilter>());
        const ChainedFiltersParameters chain = ransacChain();
        Task cleaning = filter->filterChained(chain);
        // The Task is started here and not before. An exception from its body is rethrown by
        // wait(), which leaves the World without the new pair.
        cleaning.wait();
        // The filter is read only after the wait, when the chain has finished with it.
        matches = keptMatches(*storage->matches, *filter->currentFilter());
    }
    if(hasFeatures(storage->features1) && hasFeatures(storage->features2)) {
        world->addMeasurementPair(std::make_shared<const Measurement>(storage->features1, a, timestamp),
                                  std::make_shared<const Measurement>(storage->features2, b, timestamp), matches);
    }
    // Applied even when no pair was added above.
    world->limitPairMatches(a, b, static_cast<uint64_t>(settings.maxFeatures));
    return loading->status;
}

// Works in stages over every pair of images: load and match, undistort, filter, then store. Index
// p means the same pair in indexPairs, loading->results and filters, and the numbers in a pair
// index images, sensors and measurements alike. Storing comes last, so an error or exception in an
// earlier stage adds nothing to the World.
Result<void> VernierFit::loadImages(const std::vector<std::pair<std::shared_ptr<CameraSensorHandle>, ImageData>>& images,
                                    uint32_t timestamp) {
    if(images.size() < 2) return Result<void>::error(0xEB001);
    const Utils& utils = globalUtils();
    std::vector<SensorPtr> sensors;
    std::vector<cv::Mat> mats;
    for(const auto& [handle, image] : images) {
        const SensorPtr sensor = sensorOf(handle);
        if(!sensor) return Result<void>::error(0xEB001);
        // A sensor may appear once only, otherwise a pair would join it with itself.
        if(std::find(sensors.begin(), sensors.end(), sensor) != sensors.end()) return Result<void>::error(0xEB001);
        sensors.push_back(sensor);
        mats.push_back(utils.imageDataToMat(image));
    }
    std::vector<std::pair<uint32_t, uint32_t>> indexPairs;
    // Each unordered pair appears once, with the smaller index first: 3 images give (0,1), (0,2)
    // and (1,2).
    for(uint32_t i = 0; i < images.size(); ++i) {
        for(uint32_t j = i + 1; j < images.size(); ++j) indexPairs.emplace_back(i, j);
    }
    const ImageLoadingSettings settings = loadingSettings();
    const auto loading = processFactory->createLoadImages(mats, indexPairs, timestamp, settings);
    loading->runAndWait();
    if(!resultCodePasses(loading->code)) return Result<void>::error(loading->code);
    // The features are indexed by image below, so their number must match first.
    if(!loading->features || loading->features->size() != images.size()) return Result<void>::error(0xEB001);
    std::vector<MeasurementPtr> measurements;
    for(std::size_t i = 0; i < images.size(); ++i) {
        // One measurement per image, shared by all its pairs: with 3 images, measurement 0 serves
        // both (0,1) and (0,2).
        measurements.push_back(std::make_shared<const Measurement>((*loading->features)[i], sensors[i], timestamp));
    }
    if(loading->results.size() != indexPairs.size()) return Result<void>::error(0xEB001);

    // The matched pixels of each pair become normalized points of its two cameras.
    const UndistortPointsParameters undistortion{true, 15, 1e-6};
    for(std::size_t p = 0; p < indexPairs.size(); ++p) {
        // A reference to the shared storage, so the matches replaced below are the ones the filter
        // stage reads.
        const std::shared_ptr<ResultStorage>& storage = loading->results[p];
        // A pair without matches skips undistortion and filtering but can still be stored, with
        // empty matches.
        if(!storage || !storage->matches) continue;
        const auto [i, j] = indexPairs[p];
        const auto [pixelsI, pixelsJ] = makeMatchedPointStorages(storage->matches);
        std::shared_ptr<const CameraCalibration> calibrationI;
        std::shared_ptr<const CameraCalibration> calibrationJ;
        {
            // Held for the two lookups only, never across the wait below.
            const std::lock_guard lock(world->calibrationMutex);
            calibrationI = world->getSensorCalibrationUnlocked(sensors[i]);
            calibrationJ = world->getSensorCalibrationUnlocked(sensors[j]);
        }
        const auto undistortI = processFactory->createUndistortPoints(calibrationI, pixelsI, undistortion);
        const auto undistortJ = processFactory->createUndistortPoints(calibrationJ, pixelsJ, undistortion);
        std::vector<Task> tasks;
        tasks.push_back(undistortI->run());
        tasks.push_back(undistortJ->run());
        // Both cameras' points are undistorted side by side. The two process objects outlive this
        // wait, and their results are read only after it.
        waitAll(tasks);
        const MatchStorage& old = *storage->matches;
        // The stored matches are const, so a new object is built. Features and indices carry over
        // and only the points change, so point k must still belong to index k. The assignment may
        // free what old refers to, so old must not be used after it.
        storage->matches = std::make_shared<const MatchStorage>(
            old.features1, old.features2, matsToPointStorage(undistortI->undistorted),
            matsToPointStorage(undistortJ->undistorted), old.indices1, old.indices2);
    }

    // Every pair's RANSAC clean-up runs side by side.
    const ChainedFiltersParameters chain = ransacChain();
    // Sized up front so that a skipped pair leaves a null entry and p still fits, whereas cleaning
    // holds only the tasks that exist. The vector also keeps each filter process alive until its
    // result is read.
    std::vector<std::unique_ptr<FilterProcess>> filters(indexPairs.size());
    std::vector<Task> cleaning;
    for(std::size_t p = 0; p < indexPairs.size(); ++p) {
        const std::shared_ptr<ResultStorage>& storage = loading->results[p];
        if(!storage || !storage->matches) continue;
        filters[p] = processFactory->createFilter(storage, std::make_shared<const FeatureDependentFilter>());
        cleaning.push_back(filters[p]->filterChained(chain));
    }
    // Returns after all filters have ended, then rethrows the first failure in pair order.
    if(!cleaning.empty()) waitAll(cleaning);

    for(std::size_t p = 0; p < indexPairs.size(); ++p) {
        const auto [i, j] = indexPairs[p];
        const std::shared_ptr<ResultStorage>& storage = loading->results[p];
        std::shared_ptr<const MatchStorage> matches = std::make_shared<const MatchStorage>();
        // This condition must stay the same as the one in the loop that creates the filters,
        // because filters[p] is null for the pairs skipped there.
        if(storage && storage->matches) matches = keptMatches(*storage->matches, *filters[p]->currentFilter());
        if(hasFeatures(measurements[i]->features) && hasFeatures(measurements[j]->features)) {
            world->addMeasurementPair(measurements[i], measurements[j], matches);
        }
        // Removes the first pair of these two sensors until the rest fits the budget, counting
        // again after each removal. With 15000 matches stored and 8000 added, 23000 exceeds 20000,
        // so the first pair goes and 8000 remain. A lone pair above the budget is removed too.
        for(;;) {
            const auto stored = world->measurementPairs(sensors[i], sensors[j]);
            if(countPairMatches(stored) <= static_cast<std::size_t>(settings.maxFeatures)) break;
            const MeasurementPairPtr oldest = world->firstPairBetween(sensors[i], sensors[j]);
            // Ends the loop when there is no pair left to remove.
            if(!oldest) break;
            world->removeMeasurementPair(oldest);
        }
    }
    // Carries the loader's own code back; it has already passed resultCodePasses() above.
    return Result<void>::error(loading->code);
}

}  // namespace vrnf
