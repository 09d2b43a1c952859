// Per-kind storages, feature and match records, and the point conversions over them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/math/PointConversions.hpp"
#include "features/storage/FeatureDependentStorage.hpp"
#include "features/storage/FeatureStorage.hpp"
#include "features/storage/ResultStorage.hpp"

namespace vrnf {
namespace {

// Pins down the storages that keep one vector per feature kind, the match record built from them,
// and the conversions between point vectors, matrices and matched points. A storage exposes its
// vectors twice, as typed members and as untyped pointers in `containers`, and several tests check
// that both still refer to the same objects after a copy or a conversion. Absent parts generally
// turn into empty ones, while malformed matrices and bad indices throw. The tests share no state
// and need no particular order.
TEST(FeatureDependentStorage, ContainersCopiesAndShapes) {
    EXPECT_TRUE(DescriptorStorage().containers.empty());
    EXPECT_EQ(PointStorage().containers.size(), 3u);
    EXPECT_EQ(IndexStorage().containers.size(), 3u);
    EXPECT_EQ(ScalarStorage().containers.size(), 3u);

    const PointStorage source({{1, 1}, {2, 2}, {3, 3}}, {}, {{4, 4}, {5, 5}});
    // Compares addresses, not contents: the untyped entry must be the very vector that the typed
    // member points to.
    EXPECT_EQ(source.containers[0], std::static_pointer_cast<void>(source.point));
    // Copying has to duplicate the vectors and also rebuild `containers`. If the list were copied
    // as it is, the copy's entries would still lead to the source's vectors.
    PointStorage copy(source);
    copy.point->push_back({9, 9});
    EXPECT_EQ(source.point->size(), 3u) << "a copy shares no vector";
    EXPECT_EQ(copy.containers[0], std::static_pointer_cast<void>(copy.point));

    // Sizes per kind are 3, 0, 2 for a and b, but 3, 2, 0 for c. All three total 5, so comparing
    // totals would not tell c apart; the shape is compared kind by kind.
    const ScalarStorage a({1, 2, 3}, {}, {4, 5});
    const ScalarStorage b({6, 7, 8}, {}, {9, 0});
    const ScalarStorage c({1, 2, 3}, {4, 5}, {});
    EXPECT_TRUE(a.sameShape(b));
    EXPECT_FALSE(a.sameShape(c));
    EXPECT_EQ(a.totalSize(), c.totalSize());
}

TEST(MatchStorage, EmptyPartsAreReplacedAndSidesSwap) {
    // Each null argument is replaced by an empty storage, down to the keypoints inside the
    // features, so readers can dereference the parts without checking them.
    const MatchStorage blank(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(blank.features1 && blank.features2 && blank.points1 && blank.points2 && blank.indices1 &&
                blank.indices2);
    EXPECT_EQ(blank.features1->keypoints->containers.size(), 3u);
    EXPECT_EQ(blank.matchCount(), 0u);

    const auto points = std::make_shared<const PointStorage>(std::vector<cv::Point2d>{{1, 2}}, std::vector<cv::Point2d>{},
                                                             std::vector<cv::Point2d>{});
    const MatchStorage onePoint(nullptr, nullptr, points, nullptr, nullptr, nullptr);
    EXPECT_EQ(onePoint.matchCount(), 1u) << "counted from points1 when there are no indices";
    // Swapping exchanges the pointers and copies no points. The second check finds the empty
    // storage that had replaced the null argument, now on the other side.
    const auto swapped = onePoint.swappedSides();
    EXPECT_EQ(swapped->points2, points);
    EXPECT_EQ(swapped->points1, onePoint.points2);
}

TEST(PointConversions, PointsToMatAndBack) {
    std::vector<cv::Point2d> points{{1, 2}, {3, 4}};
    // Without a copy the matrix is only a header over the vector's memory, one two-channel row per
    // point. It is valid only while the vector lives and does not reallocate.
    const cv::Mat view = pointsToMat(points, false);
    EXPECT_EQ(view.type(), CV_64FC2);
    EXPECT_EQ(view.rows, 2);
    EXPECT_EQ(view.ptr<double>(0), &points[0].x) << "no copy asked for";
    EXPECT_NE(pointsToMat(points, true).ptr<double>(0), &points[0].x);
    EXPECT_EQ(pointsToMat(std::vector<cv::Point2d>{}, true).rows, 0);
    // A null pointer is accepted and gives an empty matrix.
    EXPECT_TRUE(pointsToMat(std::shared_ptr<std::vector<cv::Point2d>>()).empty());

    // One channel and two columns, so each row is a point. The values are exact in binary, so
    // widening float to double keeps them equal.
    cv::Mat floats(2, 2, CV_32F);
    floats.at<float>(0, 0) = 0.5F;
    floats.at<float>(0, 1) = 1.5F;
    floats.at<float>(1, 0) = 2.5F;
    floats.at<float>(1, 1) = 3.5F;
    EXPECT_EQ(*matToPoints(floats), (std::vector<cv::Point2d>{{0.5, 1.5}, {2.5, 3.5}}));
    // Two channels in a single row: each element is a point, whichever way the matrix lies.
    const cv::Mat row(1, 2, CV_64FC2, cv::Scalar(7, 8));
    EXPECT_EQ(*matToPoints(row), (std::vector<cv::Point2d>{{7, 8}, {7, 8}}));
    // EXPECT_THROW sees only the type, so the inner catch checks the text and rethrows for the
    // outer check.
    EXPECT_THROW(
        {
            try {
                // One channel with three columns fits neither accepted layout.
                matToPoints(cv::Mat(2, 3, CV_64F));
            } catch(const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Expected point matrix with 2 channels or 2 columns.");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(
        {
            try {
                // The shape is acceptable here, so it is the element type that gets refused.
                matToPoints(cv::Mat(2, 2, CV_8U));
            } catch(const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Expected floating-point point matrix.");
                throw;
            }
        },
        std::runtime_error);

    // Only the sift matrix is set; the point kind must come out as an empty vector, not as a null
    // pointer.
    auto matrices = std::make_shared<FeatureDependentMatrixStorage>();
    matrices->sift = pointsToMat(points, true);
    const auto storage = matsToPointStorage(matrices);
    EXPECT_EQ(*storage->sift, points);
    EXPECT_TRUE(storage->point->empty());
    EXPECT_EQ(storage->containers[1], std::static_pointer_cast<void>(storage->sift));
}

TEST(PointConversions, GatherPointsRefusesAnIndexPastThePoints) {
    const auto points = std::make_shared<const std::vector<cv::Point2d>>(
        std::vector<cv::Point2d>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
    // The output follows the order of the indices, not that of the points: {2, 0} gives (2, 2) and
    // then (0, 0).
    EXPECT_EQ(*gatherPoints(points, std::make_shared<const std::vector<uint64_t>>(std::vector<uint64_t>{2, 0})),
              (std::vector<cv::Point2d>{{2, 2}, {0, 0}}));
    EXPECT_TRUE(gatherPoints(points, nullptr)->empty());
    // Index 2 is valid and 7 is not; one bad index fails the whole call, with no partial result.
    EXPECT_THROW(gatherPoints(points, std::make_shared<const std::vector<uint64_t>>(std::vector<uint64_t>{2, 7})),
                 std::out_of_range)
        << "an out-of-range index must not make up a match at (0, 0)";
    // A null point list acts as one with no points, so even index 0 is out of range.
    EXPECT_THROW(gatherPoints(nullptr, std::make_shared<const std::vector<uint64_t>>(std::vector<uint64_t>{0})),
                 std::out_of_range);
}

TEST(PointConversions, MatchedPointStoragesFollowTheMatchIndices) {
    const auto [same1, same2] = makeMatchedPointStorages(nullptr);
    EXPECT_EQ(same1, same2) << "one storage on both sides";

    // The first side has a keypoint of the point kind that no match refers to. It must not show up
    // in the result, which holds matched points only.
    const auto keypoints1 = std::make_shared<PointStorage>(std::vector<cv::Point2d>{{0, 0}},
                                                           std::vector<cv::Point2d>{{10, 0}, {11, 0}, {12, 0}},
                                                           std::vector<cv::Point2d>{});
    const auto keypoints2 = std::make_shared<PointStorage>(std::vector<cv::Point2d>{},
                                                           std::vector<cv::Point2d>{{20, 0}, {21, 0}},
                                                           std::vector<cv::Point2d>{});
    const auto matches = std::make_shared<const MatchStorage>(
        std::make_shared<const FeatureStorage>(nullptr, keypoints1),
        std::make_shared<const FeatureStorage>(nullptr, keypoints2), nullptr, nullptr,
        std::make_shared<const IndexStorage>(std::vector<uint64_t>{}, std::vector<uint64_t>{2, 0},
                                             std::vector<uint64_t>{}),
        std::make_shared<const IndexStorage>(std::vector<uint64_t>{}, std::vector<uint64_t>{1, 0},
                                             std::vector<uint64_t>{}));
    // The sift indices pair up as (2, 1) and (0, 0), so (12, 0) meets (21, 0) and (10, 0) meets
    // (20, 0). Position i on one side always belongs to position i on the other.
    const auto [side1, side2] = makeMatchedPointStorages(matches);
    EXPECT_EQ(*side1->sift, (std::vector<cv::Point2d>{{12, 0}, {10, 0}}));
    EXPECT_EQ(*side2->sift, (std::vector<cv::Point2d>{{21, 0}, {20, 0}}));
    EXPECT_TRUE(side1->point->empty());
    EXPECT_EQ(side1->containers[1], std::static_pointer_cast<void>(side1->sift));
}

// Null members let a reader tell a stage that never ran from one that ran and found nothing.
TEST(ResultStorage, StartsEmpty) {
    const auto result = std::make_shared<ResultStorage>();
    EXPECT_FALSE(result->matches);
    EXPECT_FALSE(result->reprojectionErrors1);
    EXPECT_FALSE(result->triangulatedPoints);
}

}  // namespace
}  // namespace vrnf
