/*
 * Takes images through feature loading and matching, and for a calibrated stereo pair on to 3D
 * points and reprojection errors. Every step is a process made by the factory; steps that do not
 * depend on each other are awaited together through whenAll. The multi-image process first loads
 * all images, then matches the requested index pairs. The stereo process writes into a result
 * record supplied by the caller, stage by stage, each stage reading what the one before stored
 * there.
 */
#include "features/detection/ImageLoadingProcesses.hpp"

#include <stdexcept>

#include "core/math/PointConversions.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "features/detection/MatchSIFTFeatureProcess.hpp"
#include "features/detection/SiftProcesses.hpp"
#include "features/projection/ReprojectionErrorProcesses.hpp"
#include "solvers/TriangulatePointsProcess.hpp"
#include "solvers/UndistortPointsProcess.hpp"

namespace vrnf {

namespace {
// The undistortion every loading step uses: normalized output, 15 iterations, 1e-6.
UndistortPointsParameters loadingUndistortion() { return UndistortPointsParameters{true, 15, 1e-6}; }
}  // namespace

LoadImagesProcess::LoadImagesProcess(std::shared_ptr<IProcessFactory> factory, const std::vector<cv::Mat>& images,
                                     const std::vector<std::pair<uint32_t, uint32_t>>& pairs, uint32_t timestamp,
                                     const ImageLoadingSettings& settings)
    : factory(std::move(factory)),
      images(images),
      pairs(pairs),
      timestamp(timestamp),
      settings(settings),
      features(std::make_shared<const std::vector<std::shared_ptr<const FeatureStorage>>>()) {}

// A coroutine that takes its shared pointers by value, so its frame keeps them alive while
// suspended. The settings come by reference and must outlive the task; run() passes its member.
Task LoadImagesProcess::matchPair(std::shared_ptr<IProcessFactory> factory,
                                  std::shared_ptr<const FeatureStorage> features1,
                                  std::shared_ptr<const FeatureStorage> features2, const ImageLoadingSettings& settings,
                                  std::shared_ptr<ResultStorage> result) {
    // Set before the settings check, so the record names its two feature sets even if matching is
    // refused.
    result->features1 = features1;
    result->features2 = features2;
    if(!settings.siftParameters || !settings.matchParameters) throw std::runtime_error("Parameters not initialized.");
    const std::unique_ptr<MatchSIFTFeatureProcess> matching =
        factory->createMatchSIFTFeature(features1, features2, *settings.matchParameters);
    co_await matching->run();
    result->matches = matching->matches;
    co_return Result<void>{};
}

Task LoadImagesProcess::run() {
    if(!settings.siftParameters || !settings.matchParameters) throw std::runtime_error("Parameters not initialized.");
    // Declared before the tasks because each task runs a member function of a loader and needs it
    // alive. The loaders sit behind unique_ptr, so their addresses hold while the vector grows.
    std::vector<std::unique_ptr<LoadImageProcess>> loaders;
    std::vector<Task> tasks;
    loaders.reserve(images.size());
    tasks.reserve(images.size());
    for(const cv::Mat& image : images) {
        loaders.push_back(factory->createLoadImage(image, timestamp, settings.siftParameters));
        tasks.push_back(loaders.back()->run());
    }
    co_await whenAll(std::move(tasks));

    std::vector<std::shared_ptr<const FeatureStorage>> loaded;
    loaded.reserve(loaders.size());
    // Loader order is image order, which is what lets the pair indices address this list. One
    // loader without features fails the whole run before the new list is published.
    for(const auto& loader : loaders) {
        if(!loader->features) throw std::runtime_error("Features are not initialized in loadImage process.");
        loaded.push_back(loader->features);
    }
    features = std::make_shared<const std::vector<std::shared_ptr<const FeatureStorage>>>(std::move(loaded));

    results.clear();
    results.reserve(pairs.size());
    std::vector<Task> pairTasks;
    pairTasks.reserve(pairs.size());
    for(const auto& [first, second] : pairs) {
        // With 3 images the pair (0, 3) ends here, since 3 >= 3. By then the features are
        // published, and results holds a record for each pair before the bad one, but the wait for
        // the matching below is not reached.
        if(first >= features->size() || second >= features->size()) {
            code = 0xEB001;
            co_return Result<void>::error(code);
        }
        results.push_back(std::make_shared<ResultStorage>());
        // The task gets its own pointer to the record, so later growth of results does not disturb
        // it.
        pairTasks.push_back(matchPair(factory, (*features)[first], (*features)[second], settings, results.back()));
    }
    co_await whenAll(std::move(pairTasks));
    // Cleared after the wait for the pairs, so 0 means that loading and matching have both been
    // gone through.
    code = 0;
    co_return Result<void>{};
}

LoadStereoImagePairProcess::LoadStereoImagePairProcess(
    std::shared_ptr<IProcessFactory> factory, const cv::Mat& image1, const cv::Mat& image2,
    std::shared_ptr<const CameraSensor> sensor1, std::shared_ptr<const CameraSensor> sensor2,
    std::shared_ptr<const CameraCalibration> calibration1, std::shared_ptr<const CameraCalibration> calibration2,
    uint32_t timestamp, std::shared_ptr<ResultStorage> result, const ImageLoadingSettings& settings)
    : factory(std::move(factory)),
      settings(settings),
      image1(image1),
      image2(image2),
      sensor1(std::move(sensor1)),
      sensor2(std::move(sensor2)),
      calibration1(std::move(calibration1)),
      calibration2(std::move(calibration2)),
      timestamp(timestamp),
      result(std::move(result)) {}

Task LoadStereoImagePairProcess::run() {
    // Both checks come before any image work, as every later stage writes to the result and
    // triangulation needs both calibrations.
    if(!result) throw std::runtime_error("Result storage is null.");
    if(!calibration1 || !calibration2) throw std::runtime_error("Missing Calibration data");
    // Features of both images side by side.
    const std::unique_ptr<LoadImageProcess> load1 = factory->createLoadImage(image1, timestamp, settings.siftParameters);
    const std::unique_ptr<LoadImageProcess> load2 = factory->createLoadImage(image2, timestamp, settings.siftParameters);
    // From here on, a stage that cannot go on returns success and leaves the result as far as it
    // got. Callers tell how far that was from which fields are set.
    if(!load1 || !load2) co_return Result<void>{};
    co_await whenAll(load1->run(), load2->run());
    result->features1 = load1->features;
    result->features2 = load2->features;

    // The matched points before undistortion. They are kept apart because the match record below
    // ends up with the normalized ones, while the reprojection errors need the originals. They
    // stay null when no matching took place in this run.
    std::shared_ptr<PointStorage> raw1;
    std::shared_ptr<PointStorage> raw2;
    if(settings.siftParameters && settings.matchParameters) {
        const std::unique_ptr<MatchSIFTFeatureProcess> matching =
            factory->createMatchSIFTFeature(result->features1, result->features2, *settings.matchParameters);
        if(!matching) co_return Result<void>{};
        co_await matching->run();
        result->matches = matching->matches;

        if(result->matches) {
            std::tie(raw1, raw2) = makeMatchedPointStorages(result->matches);
            std::shared_ptr<const PointStorage> normalized1 = raw1;
            std::shared_ptr<const PointStorage> normalized2 = raw2;
            const std::unique_ptr<UndistortPointsProcess> undistort1 =
                factory->createUndistortPoints(calibration1, raw1, loadingUndistortion());
            const std::unique_ptr<UndistortPointsProcess> undistort2 =
                factory->createUndistortPoints(calibration2, raw2, loadingUndistortion());
            // The points are replaced for both images or for neither, so the two sides stay in the
            // same coordinates.
            if(undistort1 && undistort2) {
                co_await whenAll(undistort1->run(), undistort2->run());
                normalized1 = matsToPointStorage(undistort1->undistorted);
                normalized2 = matsToPointStorage(undistort2->undistorted);
            }
            // The published record is const, so a new one is built around the same features and
            // indices with other points. The reference stays valid meanwhile: the matching process
            // still holds the old record when result->matches is overwritten.
            const auto& old = *result->matches;
            result->matches = std::make_shared<const MatchStorage>(old.features1, old.features2, normalized1,
                                                                   normalized2, old.indices1, old.indices2);
        }
    }

    // Triangulation of the undistorted points.
    if(!result->matches || !result->matches->points1 || !result->matches->points2) co_return Result<void>{};
    // Having no matches does not stop the run before this point: a record built without points
    // holds empty storages, not null ones, so triangulation is then handed empty input.
    const std::unique_ptr<TriangulatePointsProcess> triangulation = factory->createTriangulatePoints(
        calibration1, calibration2, result->matches->points1, result->matches->points2);
    if(!triangulation) co_return Result<void>{};
    co_await triangulation->run();
    result->triangulatedPoints = triangulation->points3d;
    if(!result->triangulatedPoints) co_return Result<void>{};

    // Pixel reprojection errors against the raw (distorted) keypoint positions.
    const std::unique_ptr<ComputeReprojectionErrorProcess> errors1 = factory->createComputeReprojectionError(
        calibration1, raw1 ? std::shared_ptr<const PointStorage>(raw1) : result->matches->points1,
        result->triangulatedPoints, false);
    const std::unique_ptr<ComputeReprojectionErrorProcess> errors2 = factory->createComputeReprojectionError(
        calibration2, raw2 ? std::shared_ptr<const PointStorage>(raw2) : result->matches->points2,
        result->triangulatedPoints, false);
    // Errors are stored for both images or for neither, so one side is not filled in alone by this
    // run.
    if(errors1 && errors2) {
        co_await whenAll(errors1->run(), errors2->run());
        result->reprojectionErrors1 = errors1->errors;
        result->reprojectionErrors2 = errors2->errors;
    }
    co_return Result<void>{};
}

}  // namespace vrnf
