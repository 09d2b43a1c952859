/*
 * Turns one image into stored SIFT features in two layers of coroutine tasks. The inner process
 * runs the OpenCV detector and keeps its raw keypoints and descriptor matrix; the outer one gets
 * that process from the factory, awaits it, and repacks its output into a FeatureStorage.
 * Descriptor i and position i belong to the same keypoint, so both lists are filled in one loop.
 */
#include "features/detection/SiftProcesses.hpp"

#include "core/tasks/ProcessFactory.hpp"
#include "features/detection/OpenCvCompat.hpp"

namespace vrnf {

DetectAndComputeSIFTProcess::DetectAndComputeSIFTProcess(const cv::Mat& image,
                                                         const DetectAndComputeSIFTParameters& parameters)
    : image(image), parameters(parameters) {}

Task DetectAndComputeSIFTProcess::run() {
    const cv::Ptr<cv::Feature2D> sift = compat::createFloatSift(parameters);
    sift->detectAndCompute(image, cv::noArray(), keypoints, descriptors, false);
    co_return Result<void>{};
}

LoadImageProcess::LoadImageProcess(std::shared_ptr<IProcessFactory> factory, const cv::Mat& image,
                                   uint32_t timestamp, std::shared_ptr<DetectAndComputeSIFTParameters> parameters)
    : factory(std::move(factory)),
      image(image),
      timestamp(timestamp),
      features(std::make_shared<FeatureStorage>()),
      parameters(std::move(parameters)) {}

Task LoadImageProcess::run() {
    // Without parameters, `features` stays the empty storage made in the constructor, so it is not
    // null.
    if(!parameters) co_return Result<void>{};
    const std::unique_ptr<DetectAndComputeSIFTProcess> sift = factory->createDetectAndComputeSIFT(image, *parameters);
    co_await sift->run();

    const std::size_t count = sift->keypoints.size();
    auto descriptors = std::make_shared<std::vector<SIFTDescriptor>>();
    auto positions = std::make_shared<std::vector<cv::Point2d>>();
    descriptors->reserve(count);
    positions->reserve(count);
    for(std::size_t i = 0; i < count; ++i) {
        // A view of the row: the 128 floats stay in the detector's matrix.
        descriptors->emplace_back(sift->descriptors.row(static_cast<int>(i)));
        positions->emplace_back(static_cast<double>(sift->keypoints[i].pt.x),
                                static_cast<double>(sift->keypoints[i].pt.y));
    }
    // The record is filled before `features` is switched to it, so a pointer taken before run()
    // still sees the empty storage.
    auto loaded = std::make_shared<FeatureStorage>();
    loaded->setSIFTFeatures(std::move(descriptors), std::move(positions));
    features = std::move(loaded);
    co_return Result<void>{};
}

}  // namespace vrnf
