/*
 * Pairs the SIFT descriptors of two images by nearest neighbour and keeps the pairs that pass a
 * ratio test. Descriptors are stacked into one matrix per image, the matcher is chosen by their
 * depth, and the surviving row numbers become two parallel index lists. Once the inputs have
 * passed their null checks, a match record is published on every way out, failures of the matcher
 * included.
 */
#include "features/detection/MatchSIFTFeatureProcess.hpp"

#include <stdexcept>

#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>

#include "features/detection/OpenCvCompat.hpp"

namespace vrnf {

MatchSIFTFeatureProcess::MatchSIFTFeatureProcess(std::shared_ptr<const FeatureStorage> features1,
                                                 std::shared_ptr<const FeatureStorage> features2,
                                                 const MatchSIFTFeaturesParameters& parameters)
    : features1(std::move(features1)), features2(std::move(features2)), ratio(parameters.ratio) {}

namespace {

// Row i is descriptor i, which is why the matcher's row numbers can serve directly as indices into
// the feature record. The first row sets type and width; OpenCV rejects a later row that differs.
cv::Mat stackRows(const std::vector<SIFTDescriptor>& descriptors) {
    cv::Mat stacked;
    stacked.reserve(descriptors.size());
    for(const SIFTDescriptor& descriptor : descriptors) stacked.push_back(descriptor.descriptor);
    return stacked;
}

cv::Ptr<cv::DescriptorMatcher> matcherFor(int depth) {
    if(depth == CV_8U) return cv::DescriptorMatcher::create(cv::DescriptorMatcher::BRUTEFORCE_HAMMING);
    if(depth == CV_32F) {
        // The search trees are built with random choices, and not until knnMatch runs. The reset
        // therefore has to happen on the same thread as that call, with no suspension or other
        // random draw in between.
        compat::resetThreadRandomGenerator();
        // Built with new, not makePtr: the in-place control blocks makePtr instantiates are also
        // defined by OpenCV's libraries, which would then bind to ours and pin this library
        // in memory after unloading.
        return cv::Ptr<cv::DescriptorMatcher>(
            new cv::FlannBasedMatcher(cv::Ptr<cv::flann::IndexParams>(new cv::flann::KDTreeIndexParams(1)),
                                      cv::Ptr<cv::flann::SearchParams>(new cv::flann::SearchParams(32, 0.0f, true))));
    }
    throw std::runtime_error("Unknown descriptor depth. Use CV_8U or CV_32F.");
}

}  // namespace

Task MatchSIFTFeatureProcess::run() {
    if(!features1 || !features2) throw std::runtime_error("SIFT matching inputs must not be null.");
    // The conditional yields a temporary shared_ptr; binding it to a const reference extends its
    // life to the end of the coroutine, so the descriptors stay owned throughout.
    const auto& descriptors1 = features1->descriptors ? features1->descriptors->sift : nullptr;
    const auto& descriptors2 = features2->descriptors ? features2->descriptors->sift : nullptr;
    if(!descriptors1 || !descriptors2) throw std::runtime_error("SIFT descriptor containers must not be null.");

    auto indices1 = std::make_shared<IndexStorage>();
    auto indices2 = std::make_shared<IndexStorage>();
    // Whatever happens below, the record is complete before anyone can see it: it is published
    // only after its index storages are filled (or known to stay empty).
    const auto publish = [&] {
        matches = std::make_shared<const MatchStorage>(features1, features2, std::make_shared<const PointStorage>(),
                                                       std::make_shared<const PointStorage>(), indices1, indices2);
    };
    // The ratio test needs a second-best neighbour, so fewer than two descriptors on either side
    // give an empty record and success.
    if(descriptors1->size() < 2 || descriptors2->size() < 2) {
        publish();
        co_return Result<void>{};
    }

    const cv::Mat queries = stackRows(*descriptors1);
    const cv::Mat train = stackRows(*descriptors2);
    const int k = std::min(2, train.rows);
    cv::Ptr<cv::DescriptorMatcher> matcher;
    try {
        matcher = matcherFor(queries.depth());
    } catch(...) {
        // The caller gets the exception, yet matches is already an empty record rather than null.
        publish();
        throw;
    }
    std::vector<std::vector<cv::DMatch>> candidates;
    try {
        matcher->knnMatch(queries, train, candidates, k, cv::noArray(), false);
    } catch(...) {
        publish();
        throw;
    }

    auto list1 = std::make_shared<std::vector<uint64_t>>();
    auto list2 = std::make_shared<std::vector<uint64_t>>();
    for(const auto& list : candidates) {
        if(list.size() < 2) continue;
        // With ratio 0.75 and a second best of 210 the limit is 157.5: a best of 150 is kept, 160
        // is dropped. The comparison is strict, so two equally near neighbours at distance 0 are
        // dropped as ambiguous.
        if(!(list[0].distance < ratio * list[1].distance)) continue;
        if(list[0].queryIdx < 0 || list[0].trainIdx < 0) continue;
        // Entry n of both lists forms one match. A descriptor of image 1 appears at most once, but
        // several may share one of image 2, as there is no cross-check.
        list1->push_back(static_cast<uint64_t>(list[0].queryIdx));
        list2->push_back(static_cast<uint64_t>(list[0].trainIdx));
    }
    indices1->sift = std::move(list1);
    indices1->updateContainerList();
    indices2->sift = std::move(list2);
    indices2->updateContainerList();
    // Comes last because the record exposes its storages as const; they have to be complete by
    // now.
    publish();
    co_return Result<void>{};
}

}  // namespace vrnf
