/*
 * Holds the features of an image and the matches of an image pair, and replaces null inputs by
 * empty objects. Setting one feature kind copies the current storages, puts the new vectors into
 * the copies and only then swaps the member pointers. MatchStorage keeps shared pointers to its
 * parts, so viewing a pair from the other side copies no features, points or indices.
 */
#include "features/storage/FeatureStorage.hpp"

namespace vrnf {

FeatureStorage::FeatureStorage()
    : descriptors(std::make_shared<DescriptorStorage>()), keypoints(std::make_shared<PointStorage>()) {}

FeatureStorage::FeatureStorage(std::shared_ptr<DescriptorStorage> descriptors, std::shared_ptr<PointStorage> keypoints)
    : descriptors(descriptors ? std::move(descriptors) : std::make_shared<DescriptorStorage>()),
      keypoints(keypoints ? std::move(keypoints) : std::make_shared<PointStorage>()) {}

namespace {

// Null keypoints become one origin per descriptor, so 3 descriptors give three (0, 0) entries and
// the index pairing holds. A given vector is returned without a length comparison; the caller must
// supply equal lengths. The descriptors must not be null here, as their size is read.
template <class Descriptors>
std::shared_ptr<const std::vector<cv::Point2d>> keypointsOrOrigins(
    std::shared_ptr<const std::vector<cv::Point2d>> keypoints, const Descriptors& descriptors) {
    if(keypoints) return keypoints;
    return std::make_shared<const std::vector<cv::Point2d>>(descriptors->size(), cv::Point2d(0, 0));
}

// The storages hold mutable containers; a shared const vector is only ever read through them.
template <class T>
std::shared_ptr<std::vector<T>> shareReadOnly(std::shared_ptr<const std::vector<T>> items) {
    // Nobody may write through the result: some of these vectors are created as const objects, and
    // modifying one is undefined behaviour.
    return std::const_pointer_cast<std::vector<T>>(std::move(items));
}

}  // namespace

void FeatureStorage::setSIFTFeatures(std::shared_ptr<const std::vector<SIFTDescriptor>> siftDescriptors,
                                     std::shared_ptr<const std::vector<cv::Point2d>> siftKeypoints) {
    // This has to come before the keypoint step, which reads the descriptor count.
    if(!siftDescriptors) siftDescriptors = std::make_shared<const std::vector<SIFTDescriptor>>();
    siftKeypoints = keypointsOrOrigins(std::move(siftKeypoints), siftDescriptors);
    // The storage's copy constructor duplicates all three containers. The copied SIFT vector is
    // dropped at once, while the other two kinds carry over with their contents.
    auto newDescriptors = std::make_shared<DescriptorStorage>(*descriptors);
    newDescriptors->sift = shareReadOnly(std::move(siftDescriptors));
    descriptors = std::move(newDescriptors);
    auto newKeypoints = std::make_shared<PointStorage>(*keypoints);
    newKeypoints->sift = shareReadOnly(std::move(siftKeypoints));
    // The copy listed its own duplicate of the old SIFT vector. The descriptor storage needs no
    // such call because its list stays empty.
    newKeypoints->updateContainerList();
    keypoints = std::move(newKeypoints);
}

// Follows the same steps as setSIFTFeatures. The two setters may run in either order, as each
// preserves the other's kind.
void FeatureStorage::setCharucoFeatures(std::shared_ptr<const std::vector<CharucoDescriptor>> charucoDescriptors,
                                        std::shared_ptr<const std::vector<cv::Point2d>> charucoKeypoints) {
    if(!charucoDescriptors) charucoDescriptors = std::make_shared<const std::vector<CharucoDescriptor>>();
    charucoKeypoints = keypointsOrOrigins(std::move(charucoKeypoints), charucoDescriptors);
    auto newDescriptors = std::make_shared<DescriptorStorage>(*descriptors);
    newDescriptors->charuco = shareReadOnly(std::move(charucoDescriptors));
    descriptors = std::move(newDescriptors);
    auto newKeypoints = std::make_shared<PointStorage>(*keypoints);
    newKeypoints->charuco = shareReadOnly(std::move(charucoKeypoints));
    newKeypoints->updateContainerList();
    keypoints = std::move(newKeypoints);
}

namespace {
template <class T>
std::shared_ptr<const T> orEmpty(std::shared_ptr<const T> given) {
    return given ? std::move(given) : std::make_shared<const T>();
}
}  // namespace

// Six nulls make the main constructor create a separate empty object for each member.
MatchStorage::MatchStorage() : MatchStorage(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {}

MatchStorage::MatchStorage(std::shared_ptr<const FeatureStorage> features1,
                           std::shared_ptr<const FeatureStorage> features2,
                           std::shared_ptr<const PointStorage> points1, std::shared_ptr<const PointStorage> points2,
                           std::shared_ptr<const IndexStorage> indices1, std::shared_ptr<const IndexStorage> indices2)
    : features1(orEmpty(std::move(features1))),
      features2(orEmpty(std::move(features2))),
      points1(orEmpty(std::move(points1))),
      points2(orEmpty(std::move(points2))),
      indices1(orEmpty(std::move(indices1))),
      indices2(orEmpty(std::move(indices2))) {}

// Features, points and indices must all change sides together, or the indices would refer to the
// wrong image.
std::shared_ptr<const MatchStorage> MatchStorage::swappedSides() const {
    return std::make_shared<const MatchStorage>(features2, features1, points2, points1, indices2, indices1);
}

// Indices take precedence: 10 point and 4 ChArUco indices give 14, whatever points1 holds. With no
// indices at all, 6 points give 6.
std::size_t MatchStorage::matchCount() const {
    const std::size_t fromIndices = indices1 ? indices1->totalSize() : 0;
    if(fromIndices != 0) return fromIndices;
    return points1 ? points1->totalSize() : 0;
}

}  // namespace vrnf
