// Behaviour of the tracking, feature, AprilTag and beta result messages.
#include <gtest/gtest.h>

#include "results/ResultSamples.hpp"
#include "results/ResultsTestSupport.hpp"

using namespace results_test;
using FT = tavk::FeatureTrackerConfig;

// One config passes through all the steps, so each check also depends on what the earlier setters
// left behind.
TEST(FeatureTrackerConfig, MotionEstimatorSetters) {
    FT config;
    FT::MotionEstimator::OpticalFlow flow;
    flow.pyramidLevels = 3;
    config.setOpticalFlow(flow).setHwMotionEstimation();
    EXPECT_EQ(config.motionEstimator.type, FT::MotionEstimator::Type::HW_MOTION_ESTIMATION);
    // Without an argument, the estimator type goes back to optical flow while the 3 pyramid levels
    // stored earlier survive. Neither the switch to hardware estimation nor this overload resets
    // them.
    config.setOpticalFlow();
    EXPECT_EQ(config.motionEstimator.type, FT::MotionEstimator::Type::LUCAS_KANADE_OPTICAL_FLOW);
    EXPECT_EQ(config.motionEstimator.opticalFlow.pyramidLevels, 3);
    config.setMotionEstimator(false);
    EXPECT_FALSE(config.motionEstimator.enable);
    EXPECT_EQ(config.motionEstimator.type, FT::MotionEstimator::Type::LUCAS_KANADE_OPTICAL_FLOW);
    config.setCornerDetector(FT::CornerDetector::Type::SHI_THOMASI).setNumTargetFeatures(50);
    EXPECT_EQ(config.cornerDetector.type, FT::CornerDetector::Type::SHI_THOMASI);
    EXPECT_EQ(config.cornerDetector.numTargetFeatures, 50);
    EXPECT_TRUE(config.cornerDetector.enableSobel);
}

TEST(ObjectTrackerConfig, RemovalIdsKeepTheirOrder) {
    tavk::ObjectTrackerConfig config;
    // Both calls append to one list without sorting: 3 goes in first, then 1 and 2, giving {3, 1,
    // 2}.
    config.forceRemoveID(3).forceRemoveIDs({1, 2});
    EXPECT_EQ(config.trackletIdsToRemove, (std::vector<std::int32_t>{3, 1, 2}));
}

TEST(Tracklets, Defaults) {
    const tavk::Tracklets tracklets;
    EXPECT_EQ(tracklets.unit, tavk::LengthUnit::MILLIMETER);
    EXPECT_FALSE(tracklets.getTransformation().has_value());
    EXPECT_EQ(tavk::Tracklet().status, tavk::Tracklet::TrackingStatus::LOST);
}

TEST(TransformableResults, NoSourceTransformationThrowsAndKeepsTheMessage) {
    const tavk::ImgTransformation target = sampleTransformation();
    auto detections = sample<tavk::ImgDetections>();
    detections->transformation.reset();
    // Taken after the reset, so the comparison at the end sees only changes made by the failed
    // call.
    const auto before = metadataOf(*detections);
    struct Case {
        std::string error;
        std::string expected;
    };
    // Each errorOf call runs while this table is being built, so all the transforms have been
    // attempted before the first comparison. The temporaries are default-constructed and rely on
    // such messages having no transformation.
    const std::vector<Case> cases{
        {errorOf([&] { detections->transformTo(target); }),
         "Source transformation is not set, cannot transform detections."},
        {errorOf([] { tavk::SpatialImgDetections().transformTo(sampleTransformation()); }),
         "Source transformation is not set, cannot transform spatial image detections."},
        {errorOf([] { tavk::Tracklets().transformTo(sampleTransformation()); }),
         "Source transformation is not set, cannot transform tracklets."},
        {errorOf([] { tavk::AprilTags().transformTo(sampleTransformation()); }),
         "Source transformation is not set, cannot transform AprilTags."},
        {errorOf([] { tavk::beta::Classifications().transformTo(sampleTransformation()); }),
         "Source transformation is not set, cannot transform classifications."},
        {errorOf([] { tavk::beta::Keypoints().transformTo(sampleTransformation()); }),
         "Source transformation is not set, cannot transform keypoints."},
        {errorOf([] { tavk::beta::Lines().transformTo(sampleTransformation()); }),
         "Source transformation is not set, cannot transform lines."},
        {errorOf([] { tavk::beta::Predictions().transformTo(sampleTransformation()); }),
         "Source transformation is not set, cannot transform predictions."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
    EXPECT_EQ(metadataOf(*detections), before);
}

TEST(TransformableResults, GeometryFreeResultsOnlyTakeTheTarget) {
    auto classes = sample<tavk::beta::Classifications>();
    // The target differs from the sample's own transformation only in width, 320 against 640, so
    // the width tells which of the two a message holds.
    auto target = sampleTransformation();
    target.width = 320;
    const auto moved = classes->transformTo(target);
    EXPECT_EQ(moved->getTransformation()->width, 320u);
    EXPECT_EQ(classes->getTransformation()->width, 640u);
    EXPECT_EQ(moved->classes, classes->classes);

    // A segmentation mask is not resampled.
    const auto mask = sample<tavk::SegmentationMask>();
    const auto same = mask->transformTo(target);
    EXPECT_EQ(same->getMaskData(), mask->getMaskData());
    // Unlike the classifications above, the mask does not take the target either: its width stays
    // 640, not 320.
    EXPECT_EQ(same->getTransformation()->width, 640u);
}

TEST(BetaResults, GettersAndKeypointSetters) {
    const tavk::beta::Classifications noClasses;
    EXPECT_EQ(errorOf([&] { noClasses.getTopClass(); }), "Classifications message contains no classes.");
    EXPECT_EQ(errorOf([&] { noClasses.getTopScore(); }), "Classifications message contains no scores.");
    EXPECT_EQ(sample<tavk::beta::Classifications>()->getTopClass(), "cat");
    EXPECT_EQ(sample<tavk::beta::Classifications>()->getTopScore(), 0.75f);
    EXPECT_EQ(errorOf([] { tavk::beta::Predictions().getFirstPrediction(); }),
              "Predictions message contains no predictions.");
    EXPECT_EQ(sample<tavk::beta::Predictions>()->getFirstPrediction(), 0.5f);

    auto keypoints = sample<tavk::beta::Keypoints>();
    // The sample has two keypoints, so index 1 is in range and only the self-loop can be the
    // cause.
    EXPECT_EQ(errorOf([&] { keypoints->setEdges({{1, 1}}); }), "Self-loop edges are not allowed.");
    // With two keypoints, index 3 is out of range. The second edge is a self-loop as well, yet the
    // range error is the one reported.
    EXPECT_EQ(errorOf([&] { keypoints->setEdges({{0, 3}, {1, 1}}); }), "Edge index out of range.");
    // Both rejected calls leave the sample's edge {0, 1} as it was.
    EXPECT_EQ(keypoints->getEdges(), (std::vector<tavk::KeypointEdge>{{0, 1}}));
    // Setting keypoints without edges drops the old ones. Edge {0, 1} would still be in range for
    // three keypoints, so the clearing does not depend on whether the indices fit.
    keypoints->setKeypoints(std::vector<tavk::Keypoint>(3));
    EXPECT_TRUE(keypoints->getEdges().empty());
    EXPECT_EQ(keypoints->getPoints2f().size(), 3u);
}
