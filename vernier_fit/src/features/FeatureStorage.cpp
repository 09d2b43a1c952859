/*
 * Builds the records that carry features and matches between processing steps. The constructors
 * put an empty storage in place of a missing part, so code that receives a fresh record can follow
 * its pointers without null checks. Records share their storages rather than copying them.
 */
#include "features/FeatureStorage.hpp"

namespace vrnf {

FeatureStorage::FeatureStorage()
    : descriptors(std::make_shared<DescriptorStorage>()), keypoints(std::make_shared<PointStorage>()) {}

FeatureStorage::FeatureStorage(std::shared_ptr<DescriptorStorage> descriptors, std::shared_ptr<PointStorage> keypoints)
    : descriptors(descriptors ? std::move(descriptors) : std::make_shared<DescriptorStorage>()),
      keypoints(keypoints ? std::move(keypoints) : std::make_shared<PointStorage>()) {}

namespace {
template <class T>
std::shared_ptr<const T> orEmpty(std::shared_ptr<const T> given) {
    // A fresh empty object is made per call, so two records with missing parts do not share one.
    return given ? std::move(given) : std::make_shared<const T>();
}
}  // namespace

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

// Copies six pointers, not the data behind them; this record stays as it is.
std::shared_ptr<const MatchStorage> MatchStorage::swappedSides() const {
    return std::make_shared<const MatchStorage>(features2, features1, points2, points1, indices2, indices1);
}

// Indices take precedence over points: 12 indices give 12 whatever the points hold, while 0
// indices and 8 points give 8. Side 1 stands for both sides.
std::size_t MatchStorage::matchCount() const {
    const std::size_t fromIndices = indices1 ? indices1->totalSize() : 0;
    if(fromIndices != 0) return fromIndices;
    return points1 ? points1->totalSize() : 0;
}

}  // namespace vrnf
