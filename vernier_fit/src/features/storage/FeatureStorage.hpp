#pragma once

#include "core/InternalApi.hpp"

#include <memory>

#include <opencv2/core.hpp>

#include "core/model/Descriptor.hpp"
#include "features/storage/FeatureDependentStorage.hpp"

namespace vrnf {

/// The features of one image: descriptor i of a kind belongs to keypoint i of the same kind.
/// Never changed once filled: new storages replace the two pointers.
class VRNF_INTERNAL_API FeatureStorage {
public:
    FeatureStorage();
    FeatureStorage(std::shared_ptr<DescriptorStorage> descriptors, std::shared_ptr<PointStorage> keypoints);

    /// Installs the SIFT kind: new storages replace both pointers, so holders of the earlier
    /// ones keep an unchanged snapshot. Null descriptors count as none; null keypoints as one
    /// (0, 0) per descriptor. The vectors are shared, not copied.
    void setSIFTFeatures(std::shared_ptr<const std::vector<SIFTDescriptor>> siftDescriptors,
                         std::shared_ptr<const std::vector<cv::Point2d>> siftKeypoints);
    /// The same for the ChArUco kind.
    void setCharucoFeatures(std::shared_ptr<const std::vector<CharucoDescriptor>> charucoDescriptors,
                            std::shared_ptr<const std::vector<cv::Point2d>> charucoKeypoints);

    std::shared_ptr<DescriptorStorage> descriptors;
    std::shared_ptr<PointStorage> keypoints;
};

/// The matches of one image pair; side 1 belongs to image 1. For kind k and row j, match j
/// pairs feature indices1[k][j] of image 1 with feature indices2[k][j] of image 2, and, once
/// filled, row j of points1 and points2 holds the two matched positions. Never holds null.
class VRNF_INTERNAL_API MatchStorage {
public:
    MatchStorage();
    /// Each empty argument is replaced by a new empty object.
    MatchStorage(std::shared_ptr<const FeatureStorage> features1, std::shared_ptr<const FeatureStorage> features2,
                 std::shared_ptr<const PointStorage> points1, std::shared_ptr<const PointStorage> points2,
                 std::shared_ptr<const IndexStorage> indices1, std::shared_ptr<const IndexStorage> indices2);

    /// The same matches seen from the other side.
    std::shared_ptr<const MatchStorage> swappedSides() const;
    /// The number of matches: the rows of indices1, or of points1 when indices1 holds none.
    std::size_t matchCount() const;

    std::shared_ptr<const FeatureStorage> features1;
    std::shared_ptr<const FeatureStorage> features2;
    std::shared_ptr<const PointStorage> points1;
    std::shared_ptr<const PointStorage> points2;
    std::shared_ptr<const IndexStorage> indices1;
    std::shared_ptr<const IndexStorage> indices2;
};

}  // namespace vrnf
