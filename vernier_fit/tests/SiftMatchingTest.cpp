// SIFT features, feature records and SIFT matching.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FeatureTestSupport.hpp"
#include "features/detection/MatchSIFTFeatureProcess.hpp"
#include "features/detection/SiftProcesses.hpp"
#include "features/storage/FeatureStorage.hpp"

namespace vrnf {
namespace {

// Wraps hand-built descriptor matrices or rendered images into feature storages, runs the matcher
// on them and checks which index pairs come out. For the hand-built cases each matrix row becomes
// one descriptor, so a resulting pair reads as (query row, train row) and can be compared with a
// literal list. The rendered cases take their features from the factory's image loading instead.
// Either way a process has to finish runAndWait before its features or matches are read. The
// storage test covers what these helpers rely on, namely how a setter treats null arguments and
// earlier snapshots.
std::shared_ptr<const FeatureStorage> featuresFrom(const cv::Mat& rows) {
    auto descriptors = std::make_shared<std::vector<SIFTDescriptor>>();
    for(int i = 0; i < rows.rows; ++i) descriptors->emplace_back(rows.row(i));
    auto features = std::make_shared<FeatureStorage>();
    features->setSIFTFeatures(descriptors, nullptr);
    return features;
}

// Entry i of both index lists describes one match. The loop is bounded by the first list and
// indexes the second without a bounds check, so the lists must be equally long.
std::vector<std::pair<uint64_t, uint64_t>> matchPairs(const MatchStorage& matches) {
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for(std::size_t i = 0; i < matches.indices1->sift->size(); ++i) {
        pairs.emplace_back((*matches.indices1->sift)[i], (*matches.indices2->sift)[i]);
    }
    return pairs;
}

// The pairs are copied out by value because the process, and with it its hold on the matches, ends
// with this call.
std::vector<std::pair<uint64_t, uint64_t>> match(const cv::Mat& queries, const cv::Mat& train, float ratio) {
    MatchSIFTFeatureProcess process(featuresFrom(queries), featuresFrom(train), MatchSIFTFeaturesParameters{ratio});
    process.runAndWait();
    return matchPairs(*process.matches);
}

TEST(SiftFeatures, RenderedImageGivesFloatDescriptorViews) {
    const auto factory = test::makeFactory();
    const cv::Mat image = test::renderedPair(false).left;
    auto load = factory->createLoadImage(image, 7, std::make_shared<DetectAndComputeSIFTParameters>());
    load->runAndWait();
    const auto& sift = *load->features->descriptors->sift;
    // This has to be an ASSERT: the lines below index sift[0] and sift[1].
    ASSERT_GT(sift.size(), 500u);
    EXPECT_EQ(load->features->keypoints->sift->size(), sift.size());
    EXPECT_TRUE(load->features->descriptors->point->empty());
    EXPECT_TRUE(load->features->descriptors->charuco->empty());
    EXPECT_TRUE(load->features->descriptors->containers.empty());
    EXPECT_EQ(sift[0].descriptor.type(), CV_32FC1);
    EXPECT_EQ(sift[0].descriptor.cols, 128);
    // Rows are views of one matrix: a change in the matrix shows through every descriptor.
    cv::Mat whole = sift[0].descriptor;
    // Copying a cv::Mat copies only the header, so this write lands in the pixel data that sift[0]
    // also refers to.
    whole.at<float>(0, 0) = 12345.0f;
    EXPECT_EQ(sift[0].descriptor.at<float>(0, 0), 12345.0f);
    // step[0] is the row stride in bytes, 512 for 128 tightly packed floats. Descriptors cloned
    // row by row would not be spaced this way.
    EXPECT_EQ(sift[1].descriptor.data, sift[0].descriptor.data + sift[0].descriptor.step[0]);
}

TEST(SiftFeatures, FeaturelessImageAndMissingParameters) {
    const auto factory = test::makeFactory();
    // A uniform grey image has no extrema for SIFT to find, so keypoints and descriptors must both
    // come back empty without an error.
    auto sift = factory->createDetectAndComputeSIFT(cv::Mat(200, 300, CV_8UC1, cv::Scalar(90)), {});
    sift->runAndWait();
    EXPECT_TRUE(sift->keypoints.empty());
    EXPECT_TRUE(sift->descriptors.empty());

    auto blank = factory->createLoadImage(cv::Mat(200, 300, CV_8UC1, cv::Scalar(90)), 1,
                                          std::make_shared<DetectAndComputeSIFTParameters>());
    blank->runAndWait();
    EXPECT_EQ(blank->features->keypoints->totalSize(), 0u);

    // An earlier test gets more than 500 features from this same image, so a count of zero here
    // comes from the null parameters.
    auto unset = factory->createLoadImage(test::renderedPair(false).left, 1, nullptr);
    unset->runAndWait();
    EXPECT_EQ(unset->status.code, 0u);
    EXPECT_EQ(unset->features->keypoints->totalSize(), 0u);

    // An empty image is OpenCV's error, carried by the task.
    auto empty = factory->createLoadImage(cv::Mat(), 1, std::make_shared<DetectAndComputeSIFTParameters>());
    EXPECT_THROW(empty->runAndWait(), cv::Exception);
    EXPECT_EQ(empty->features->keypoints->totalSize(), 0u);
}

TEST(FeatureStorage, SettersReplaceKindsCopyOnWrite) {
    FeatureStorage features;
    features.setCharucoFeatures(std::make_shared<std::vector<CharucoDescriptor>>(
                                    std::vector<CharucoDescriptor>{{cv::Point3d(1, 2, 0), 4}}),
                                std::make_shared<std::vector<cv::Point2d>>(std::vector<cv::Point2d>{{10, 20}}));
    // Holds the old keypoint record alive. A setter that edited the record in place would show its
    // change through this pointer too.
    const auto before = features.keypoints;
    // With null keypoints the setter fills in one default point per descriptor, here five times
    // (0, 0), which keeps both lists the same length.
    features.setSIFTFeatures(std::make_shared<std::vector<SIFTDescriptor>>(5), nullptr);
    ASSERT_EQ(features.keypoints->sift->size(), 5u);
    for(const auto& point : *features.keypoints->sift) EXPECT_EQ(point, cv::Point2d(0, 0));
    EXPECT_TRUE(before->sift->empty()) << "an earlier snapshot stays unchanged";
    EXPECT_EQ(features.keypoints->charuco->size(), 1u);
    // The untyped slot 1 and the typed sift pointer must refer to the same vector, so replacing
    // one means replacing the other.
    EXPECT_EQ(features.keypoints->containers[1], std::static_pointer_cast<void>(features.keypoints->sift));

    // Null descriptors leave an empty vector, not a null pointer, so readers can still dereference
    // it. The ChArUco kind must survive untouched.
    features.setSIFTFeatures(nullptr, nullptr);
    EXPECT_TRUE(features.keypoints->sift->empty());
    EXPECT_TRUE(features.descriptors->sift->empty());
    ASSERT_EQ(features.descriptors->charuco->size(), 1u);
    EXPECT_EQ((*features.descriptors->charuco)[0].id, 4);
    EXPECT_EQ((*features.keypoints->charuco)[0], cv::Point2d(10, 20));
}

TEST(SiftMatching, RatioTestEdges) {
    cv::Mat train = cv::Mat::zeros(3, 128, CV_32F);
    train.at<float>(0, 0) = 1;
    train.at<float>(1, 1) = 1;
    train.at<float>(2, 2) = 1;
    cv::Mat queries = cv::Mat::zeros(2, 128, CV_32F);  // row 0 equally far from every train row
    queries.at<float>(1, 2) = 1;                         // row 1 is train row 2
    // Query row 0 lies at distance 1 from all three train rows, and 1 < 1.0 * 1 is false, so even
    // ratio 1 drops it. Query row 1 has best distance 0 and second best about 1.414, which passes
    // at both ratios.
    EXPECT_EQ(match(queries, train, 1.0f), (std::vector<std::pair<uint64_t, uint64_t>>{{1, 2}}));
    EXPECT_EQ(match(queries, train, 0.75f), (std::vector<std::pair<uint64_t, uint64_t>>{{1, 2}}));

    // Best 1 and second best 2: ratio 0.5 gives exactly equal sides, which fails.
    cv::Mat scaled = cv::Mat::zeros(2, 128, CV_32F);
    scaled.at<float>(0, 0) = 1;
    scaled.at<float>(1, 1) = 2;
    cv::Mat origin = cv::Mat::zeros(2, 128, CV_32F);  // row 1 is far from both: never kept
    origin.at<float>(1, 5) = 50;
    EXPECT_TRUE(match(origin, scaled, 0.5f).empty());
    // Now 0.5001 * 2 = 1.0002 exceeds the best distance 1, so row 0 is kept. Row 1 has distances
    // of about 50.01 and 50.04 and would need a ratio above 0.9994.
    EXPECT_EQ(match(origin, scaled, 0.5001f), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
}

TEST(SiftMatching, DepthsAndShortInputs) {
    cv::Mat bytes(4, 32, CV_8U);
    cv::randu(bytes, 0, 256);
    const auto byteMatches = match(bytes, bytes, 0.75f);
    EXPECT_EQ(byteMatches.size(), 4u) << "byte descriptors are matched by Hamming distance";
    for(const auto& [query, trained] : byteMatches) EXPECT_EQ(query, trained);

    // The all-ones query is equally far from the three unit rows, sqrt(127) each, so the ratio
    // test rejects it.
    EXPECT_TRUE(match(cv::Mat::ones(1, 128, CV_32F), cv::Mat::eye(3, 128, CV_32F), 0.75f).empty());
    // A single train row offers no second-best distance to compare with, so no query can be
    // accepted.
    EXPECT_TRUE(match(cv::Mat::eye(3, 128, CV_32F), cv::Mat::ones(1, 128, CV_32F), 0.75f).empty());

    MatchSIFTFeatureProcess doubles(featuresFrom(cv::Mat::eye(3, 8, CV_64F)), featuresFrom(cv::Mat::eye(3, 8, CV_64F)), {});
    try {
        doubles.runAndWait();
        ADD_FAILURE();
    } catch(const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unknown descriptor depth. Use CV_8U or CV_32F.");
    }
    // The depth error comes after the result object is published: it exists but holds no matches.
    // A null input, tested next, fails earlier and leaves the pointer null.
    ASSERT_NE(doubles.matches, nullptr);
    EXPECT_EQ(doubles.matches->matchCount(), 0u);

    MatchSIFTFeatureProcess missing(featuresFrom(cv::Mat::eye(3, 8, CV_32F)), nullptr, {});
    try {
        missing.runAndWait();
        ADD_FAILURE();
    } catch(const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "SIFT matching inputs must not be null.");
    }
    EXPECT_EQ(missing.matches, nullptr) << "nothing is published before the inputs are checked";

    auto hollow = std::make_shared<FeatureStorage>();
    // The storage itself is valid and only its SIFT vector is gone, which must give a different
    // message from a null storage.
    hollow->descriptors->sift.reset();
    MatchSIFTFeatureProcess noContainer(hollow, featuresFrom(cv::Mat::eye(3, 8, CV_32F)), {});
    try {
        noContainer.runAndWait();
        ADD_FAILURE();
    } catch(const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "SIFT descriptor containers must not be null.");
    }
}

TEST(SiftMatching, RepeatsOnRenderedImages) {
    const auto factory = test::makeFactory();
    const auto& pair = test::renderedPair(false);
    const auto parameters = std::make_shared<DetectAndComputeSIFTParameters>();
    auto left = factory->createLoadImage(pair.left, 1, parameters);
    auto right = factory->createLoadImage(pair.right, 1, parameters);
    left->runAndWait();
    right->runAndWait();
    auto first = factory->createMatchSIFTFeature(left->features, right->features, {});
    first->runAndWait();
    // Disturb the generator of whatever thread runs the second match.
    cv::theRNG().next();
    auto second = factory->createMatchSIFTFeature(left->features, right->features, {});
    second->runAndWait();
    // Guards the comparison below, which two empty lists would also pass.
    ASSERT_GT(first->matches->matchCount(), 200u);
    EXPECT_EQ(matchPairs(*first->matches), matchPairs(*second->matches));
    EXPECT_TRUE(first->matches->points1->totalSize() == 0) << "matching fills only indices";
    const auto& list = *first->matches->indices1->sift;
    // Matches must be listed in ascending order of the query index.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
}

}  // namespace
}  // namespace vrnf
