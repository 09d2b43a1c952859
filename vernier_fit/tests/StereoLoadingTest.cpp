// Image sets and calibrated stereo pairs loaded in one run, checked against the renderer's
// truth: matches, normalized points, 3D points and reprojection errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "FeatureTestSupport.hpp"
#include "core/math/PointConversions.hpp"
#include "features/detection/ImageLoadingProcesses.hpp"

namespace vrnf {
namespace {

namespace scene = test::scene;

// Runs the loading processes on rendered views whose cameras and surfaces are known, then compares
// what they store with positions ray-cast from the same scene. The parameterized suite checks one
// full stereo run per lens type, the second test covers blank images, absent settings and refused
// inputs, and the last covers image lists matched by index pairs. A process comes from the
// factory, and its outputs are read only after runAndWait has returned. The tests start from the
// settings built here, which fill both parameter sets, and reset one pointer when a stage is to be
// left unconfigured.
ImageLoadingSettings fullSettings() {
    ImageLoadingSettings settings;
    settings.siftParameters = std::make_shared<DetectAndComputeSIFTParameters>();
    settings.matchParameters = std::make_shared<MatchSIFTFeaturesParameters>();
    return settings;
}

// Taken by value because nth_element reorders its input. With an even number of entries this is
// the upper middle one: {4, 1, 3, 2} gives index 2 of the sorted order, so 3. The vector must not
// be empty, since the code would then dereference its end.
double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Moves the world point into the camera's frame and divides by depth, so a local point (1, 2, 4)
// becomes (0.25, 0.5). Neither focal length nor distortion enters, which lets the same truth serve
// the perspective and the fisheye lens.
cv::Point2d normalizedIn(const scene::Camera& camera, const cv::Vec3d& world) {
    cv::Matx33d rotation;
    cv::Rodrigues(camera.rvec, rotation);
    const cv::Vec3d local = rotation * world + camera.tvec;
    return {local[0] / local[2], local[1] / local[2]};
}

class StereoLoading : public ::testing::TestWithParam<bool> {};

TEST_P(StereoLoading, MatchesPointsAndErrorsAgreeWithTruth) {
    const bool fisheye = GetParam();
    const auto& pair = test::renderedPair(fisheye);
    const auto calibration1 = test::calibrationOf(pair.rig.left);
    const auto calibration2 = test::calibrationOf(pair.rig.right);
    const auto result = std::make_shared<ResultStorage>();
    auto process = test::makeFactory()->createLoadStereoImagePair(pair.left, pair.right, nullptr, nullptr, calibration1,
                                                                 calibration2, 42, result, fullSettings());
    process->runAndWait();
    EXPECT_EQ(process->status.code, 0u);

    // These pointers are dereferenced below, so a null one has to end the test here.
    ASSERT_TRUE(result->matches && result->triangulatedPoints && result->reprojectionErrors1 &&
                result->reprojectionErrors2);
    // Pixel keypoints picked out in match order. Index i therefore means the same match in these
    // vectors, in the normalized points and in the rows of the triangulated matrix, and the size
    // checks that follow guard that shared indexing.
    const auto [raw1, raw2] = makeMatchedPointStorages(result->matches);
    const auto& keypoints1 = *raw1->sift;
    const auto& keypoints2 = *raw2->sift;
    const std::size_t count = keypoints1.size();
    ASSERT_GT(count, 300u);
    ASSERT_EQ(result->matches->points1->sift->size(), count);
    ASSERT_EQ(result->triangulatedPoints->sift.rows, static_cast<int>(count));
    ASSERT_EQ(result->reprojectionErrors1->sift->size(), count);
    ASSERT_EQ(result->reprojectionErrors2->sift->size(), count);

    std::size_t correct = 0;
    std::vector<double> depthErrors, normalizedErrors1, normalizedErrors2;
    for(std::size_t i = 0; i < count; ++i) {
        // The true 3D point is where the left keypoint's ray meets the scene. A match with no such
        // point, or one hidden from the right camera, is skipped but still counts in the
        // denominator, so it lowers the share of correct matches.
        const auto surface = pair.world.castPixel(pair.rig.left, keypoints1[i]);
        if(!surface || !pair.world.visible(pair.rig.right, *surface)) continue;
        const cv::Point2d expected = pair.world.project(pair.rig.right, *surface);
        // A match more than 2 pixels off is wrong and stays out of the error lists, so the medians
        // measure precision and the ratio below measures outliers.
        if(cv::norm(expected - keypoints2[i]) > 2.0) continue;
        ++correct;
        const cv::Vec3d triangulated(result->triangulatedPoints->sift.ptr<double>(static_cast<int>(i)));
        // Relative to the point's distance from the world origin: 0.2 off at distance 10 gives
        // 0.02.
        depthErrors.push_back(cv::norm(triangulated - *surface) / cv::norm(*surface));
        normalizedErrors1.push_back(cv::norm((*result->matches->points1->sift)[i] - normalizedIn(pair.rig.left, *surface)));
        normalizedErrors2.push_back(cv::norm((*result->matches->points2->sift)[i] - normalizedIn(pair.rig.right, *surface)));
    }
    // With 400 matches, at most 4 may be wrong or without a visible surface point.
    EXPECT_GE(static_cast<double>(correct) / count, 0.99) << correct << " of " << count << " matches correct";
    // The three lists grow together, so this one check protects all the median calls on them.
    ASSERT_FALSE(depthErrors.empty());
    const double focal = pair.rig.left.cameraMatrix(0, 0);
    // The surface point was cast from this very keypoint, so only numerical error remains. Image
    // 2's keypoint was detected independently and gets a wider limit.
    EXPECT_LT(median(normalizedErrors1), 1e-6) << "image 1's point is its own ray";
    // Half a pixel expressed in normalized units: with a focal length of 1000 the limit would be
    // 0.0005.
    EXPECT_LT(median(normalizedErrors2), 0.5 / focal) << "within the keypoint noise";
    EXPECT_LT(median(depthErrors), 0.03) << "relative 3D error";

    // A copy, so that appending the second image's errors leaves the stored result as it was.
    std::vector<double> errors = *result->reprojectionErrors1->sift;
    errors.insert(errors.end(), result->reprojectionErrors2->sift->begin(), result->reprojectionErrors2->sift->end());
    EXPECT_LT(median(errors), 0.5);
}

// The generator turns the bool into a readable suffix: false runs as Perspective, true as Fisheye.
INSTANTIATE_TEST_SUITE_P(Lenses, StereoLoading, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fisheye" : "Perspective"; });

TEST(StereoLoadingInputs, FeaturelessImagesMissingSettingsAndBadInputs) {
    const auto& pair = test::renderedPair(false);
    const auto calibration1 = test::calibrationOf(pair.rig.left);
    const auto calibration2 = test::calibrationOf(pair.rig.right);
    const auto factory = test::makeFactory();
    // A uniform grey image offers no keypoints. The run must still succeed and leave empty
    // storages rather than null pointers.
    const cv::Mat flat(800, 1280, CV_8UC1, cv::Scalar(100));

    const auto blank = std::make_shared<ResultStorage>();
    factory->createLoadStereoImagePair(flat, flat, nullptr, nullptr, calibration1, calibration2, 1, blank, fullSettings())
        ->runAndWait();
    ASSERT_TRUE(blank->matches && blank->triangulatedPoints && blank->reprojectionErrors1);
    EXPECT_EQ(blank->matches->matchCount(), 0u);
    EXPECT_EQ(blank->matches->points1->totalSize(), 0u);
    EXPECT_TRUE(blank->triangulatedPoints->sift.empty());
    EXPECT_EQ(blank->reprojectionErrors1->totalSize() + blank->reprojectionErrors2->totalSize(), 0u);

    // Without match parameters the process stops after detection: features are stored, while
    // matches and everything derived from them stay null. Null thus means "not computed", unlike
    // the empty storages of the blank run.
    ImageLoadingSettings siftOnly = fullSettings();
    siftOnly.matchParameters.reset();
    const auto featuresOnly = std::make_shared<ResultStorage>();
    factory->createLoadStereoImagePair(pair.left, pair.right, nullptr, nullptr, calibration1, calibration2, 1,
                                       featuresOnly, siftOnly)
        ->runAndWait();
    EXPECT_GT(featuresOnly->features1->keypoints->totalSize(), 0u);
    EXPECT_FALSE(featuresOnly->matches);
    EXPECT_FALSE(featuresOnly->triangulatedPoints);
    EXPECT_FALSE(featuresOnly->reprojectionErrors1);

    const auto empty = std::make_shared<ResultStorage>();
    // The exception type tells the cases apart: an empty image surfaces as OpenCV's own exception,
    // which is not a std::runtime_error, while a null result or a null calibration gives a
    // std::runtime_error.
    EXPECT_THROW(factory->createLoadStereoImagePair(cv::Mat(), pair.right, nullptr, nullptr, calibration1, calibration2,
                                                    1, empty, fullSettings())
                     ->runAndWait(),
                 cv::Exception);
    EXPECT_THROW(factory->createLoadStereoImagePair(pair.left, pair.right, nullptr, nullptr, calibration1, calibration2,
                                                    1, nullptr, fullSettings())
                     ->runAndWait(),
                 std::runtime_error);
    EXPECT_THROW(factory->createLoadStereoImagePair(pair.left, pair.right, nullptr, nullptr, nullptr, calibration2, 1,
                                                    empty, fullSettings())
                     ->runAndWait(),
                 std::runtime_error);
}

TEST(LoadImages, PairsFeaturesAndCodes) {
    const auto& pair = test::renderedPair(false);
    const auto factory = test::makeFactory();
    // A cv::Rect selection only views the parent's pixels; clone gives the crop memory of its own.
    const cv::Mat small1 = pair.left(cv::Rect(300, 200, 480, 360)).clone();
    const cv::Mat small2 = pair.right(cv::Rect(300, 200, 480, 360)).clone();
    const cv::Mat flat(360, 480, CV_8UC1, cv::Scalar(100));

    // Each pair holds two indices into the image list, and results[i] belongs to pair i: two
    // views, an image with itself, and the blank image with the first.
    auto matched = factory->createLoadImages({small1, small2, flat}, {{0, 1}, {1, 1}, {2, 0}}, 3, fullSettings());
    matched->runAndWait();
    EXPECT_EQ(matched->code, 0u);
    ASSERT_EQ(matched->features->size(), 3u);
    ASSERT_EQ(matched->results.size(), 3u);
    EXPECT_GT(matched->results[0]->matches->matchCount(), 50u);
    // Pointer equality: the result shares the feature storage of its image instead of holding a
    // copy.
    EXPECT_EQ(matched->results[0]->features1, (*matched->features)[0]);
    // An image against itself: each feature finds itself at distance 0.
    const auto& self = *matched->results[1]->matches;
    std::size_t identical = 0;
    for(std::size_t i = 0; i < self.indices1->sift->size(); ++i)
        identical += (*self.indices1->sift)[i] == (*self.indices2->sift)[i] ? 1 : 0;
    // Integer arithmetic: 105 matches give 945 / 10 = 94, so at least 95 must be identical.
    EXPECT_GT(identical, self.matchCount() * 9 / 10);
    EXPECT_EQ(matched->results[2]->matches->matchCount(), 0u);
    EXPECT_EQ(matched->results[2]->features1, (*matched->features)[2]);

    // Without pairs the features are still detected, and the run counts as a success.
    auto noPairs = factory->createLoadImages({small1, flat}, {}, 3, fullSettings());
    noPairs->runAndWait();
    EXPECT_EQ(noPairs->code, 0u);
    EXPECT_EQ(noPairs->features->size(), 2u);
    EXPECT_TRUE(noPairs->results.empty());

    // Index 5 lies past the three images. The run reports this through its code without throwing,
    // and even the valid pair {0, 1} stays unmatched.
    auto pastTheEnd = factory->createLoadImages({small1, small2, flat}, {{0, 1}, {1, 5}}, 3, fullSettings());
    pastTheEnd->runAndWait();
    EXPECT_EQ(pastTheEnd->code, 0xEB001u);
    ASSERT_EQ(pastTheEnd->results.size(), 1u);
    EXPECT_FALSE(pastTheEnd->results[0]->matches) << "no pair is matched";

    // Missing detection parameters throw, and the code must be set as well, for callers that look
    // at the process after catching.
    ImageLoadingSettings missing = fullSettings();
    missing.siftParameters.reset();
    auto unset = factory->createLoadImages({small1}, {}, 3, missing);
    EXPECT_THROW(unset->runAndWait(), std::runtime_error);
    EXPECT_EQ(unset->code, 0xEB001u);
}

}  // namespace
}  // namespace vrnf
