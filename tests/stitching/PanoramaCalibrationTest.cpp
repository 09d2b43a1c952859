// Panorama geometry and transformations, the cameras made from input calibration with their
// refusals, levelling, the check of later groups, and the ranking of registrations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "pipeline/node/imageproc/StitchingImpl.hpp"
#include "support/ErrorText.hpp"
#include "support/StitchingScenes.hpp"
#include "tavk/utility/Matrix.hpp"

using namespace tavk;
using tavk::node::Stitching;
using tavk::test::errorOf;
using testsupport::pinholeTransformation;
using testsupport::yawPitch;

namespace {

// Makes range checks prove themselves: each ordered comparison with NaN is false, so a check
// written as "refuse when x <= 0" would let it through.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Builds a registration result by hand. The principal point (160, 120) is the middle of the
// 320x240 images used here, and aspect and t keep the OpenCV defaults of 1 and zero.
cv::detail::CameraParams cameraWith(double focal, const cv::Matx33d& r) {
    cv::detail::CameraParams c;
    c.focal = focal;
    c.ppx = 160;
    c.ppy = 120;
    // R goes in as CV_32F because OpenCV's warpers insist on that type and the tests read it with
    // at<float>. Entries such as sin(20 degrees) are therefore rounded to float, which is why
    // later comparisons of them use about 1e-6.
    cv::Mat(r).convertTo(c.R, CV_32F);
    return c;
}

// Two 320x240 cameras of focal length 230, turned 20 degrees to either side, so 40 degrees apart.
// Their positions differ on purpose, with the mean at (2, 3, 4). Each call returns fresh objects,
// so a test can spoil its copy without touching the reference.
std::vector<ImgTransformation> twoInputs() {
    return {pinholeTransformation(320, 240, 230, yawPitch(-20, 0), {1, 2, 3}),
            pinholeTransformation(320, 240, 230, yawPitch(20, 0), {3, 4, 5})};
}

// levelCameras() also turns the cameras it is given, but here they are local and dropped, so the
// caller sees only the levelling rotation.
cv::Matx33d levelOf(const std::vector<cv::Matx33d>& rotations) {
    std::vector<cv::detail::CameraParams> cameras;
    for (const auto& r : rotations) cameras.push_back(cameraWith(100, r));
    return node::levelCameras(cameras);
}

// The norm covers all nine entries together, so 1e-9 bounds the whole difference. So tight a bound
// works because the Y axes passed in have entries of 0 and 1 or -1, which float holds exactly.
void expectNear(const cv::Matx33d& a, const cv::Matx33d& b) {
    EXPECT_LT(cv::norm(a - b), 1e-9) << cv::Mat(a) << "\n" << cv::Mat(b);
}

}  // namespace

TEST(PanoramaGeometry, ScaleIsTheMedianFocalAtFullResolution) {
    Stitching::Impl state;
    StitchingProperties settings;
    // The four elements are Mat headers over one shared buffer that is never filled. That is
    // enough, as no expectation below depends on pixel values.
    std::vector<cv::Mat> images(4, cv::Mat(240, 320, CV_8UC3));
    std::vector<cv::detail::CameraParams> cameras;
    for (double f : {100.0, 1000.0, 300.0, 200.0}) cameras.push_back(cameraWith(f, cv::Matx33d::eye()));
    // With an even count the median is the mean of the middle two: 100, 200, 300, 1000 gives 250.
    // The focals belong to images shrunk by 0.5, so dividing by that factor gives 500 at full
    // size.
    EXPECT_DOUBLE_EQ(state.panoramaGeometry(images, cameras, 0.5, settings).scale, 500.0);
    // Dropping the last camera removes the 200, leaving 100, 300 and 1000 with the plain median
    // 300. The image must go too, since the counts have to match.
    cameras.pop_back();
    images.pop_back();
    const auto odd = state.panoramaGeometry(images, cameras, 1.0, settings);
    EXPECT_DOUBLE_EQ(odd.scale, 300.0);
    EXPECT_GT(odd.roi.width, 0);

    EXPECT_EQ(errorOf([&] { state.panoramaGeometry(images, {cameras[0]}, 1.0, settings); }),
              "Stitching camera and image counts differ");
    // The registration scale is a divisor, so zero has to be refused before the median focal is
    // divided by it.
    EXPECT_EQ(errorOf([&] { state.panoramaGeometry(images, cameras, 0.0, settings); }),
              "The panorama registration scale must be positive, got 0");
}

TEST(PanoramaGeometry, TransformationOfThePanorama) {
    // The canvas corner may be negative, as it is measured from the projection's own origin. The
    // principal point is that origin seen from the corner, so x = -3000 turns into cx = 3000.
    const auto equirect = node::panoramaTransformation(cv::Rect(-3000, -1200, 6000, 2000), 1000.0,
                                                       CameraModel::Equirectangular, Extrinsics());
    const auto k = equirect.getIntrinsicMatrix();
    EXPECT_FLOAT_EQ(k[0][0], 1000.0f);
    EXPECT_FLOAT_EQ(k[1][1], 1000.0f);
    EXPECT_FLOAT_EQ(k[0][2], 3000.0f);
    // OpenCV's spherical warper puts the horizon at v = scale * pi / 2, not at 0. For scale 1000
    // this is about 1570.8, and moving the corner from -1200 to 0 adds 1200, giving about 2770.8.
    EXPECT_FLOAT_EQ(k[1][2], static_cast<float>(1000.0 * CV_PI / 2.0 + 1200.0));
    EXPECT_EQ(equirect.getSize(), std::make_pair(std::uint64_t{6000}, std::uint64_t{2000}));
    EXPECT_EQ(equirect.getDistortionModel(), CameraModel::Equirectangular);
    EXPECT_TRUE(equirect.getDistortionCoefficients().empty());
    const auto cylinder =
        node::panoramaTransformation(cv::Rect(-10, -20, 50, 40), 300.0, CameraModel::Cylindrical, Extrinsics());
    // A cylinder has its horizon at v = 0, so no pi / 2 term appears here and cy is just the
    // negated corner, 20.
    EXPECT_FLOAT_EQ(cylinder.getIntrinsicMatrix()[1][2], 20.0f);

    // A registered panorama: the input's extrinsics after the transposed camera rotation.
    const auto input = twoInputs()[1];
    // The registered rotation equals the input's own extrinsic rotation, so applying its transpose
    // first cancels it. The expected result is the identity rotation with the input's position
    // kept, hence x = 3 below.
    const auto camera = cameraWith(230, yawPitch(20, 0));
    const auto e = node::registeredPanoramaExtrinsics(camera, input);
    EXPECT_EQ(e.toCameraSocket, CameraBoardSocket::CAM_A);
    EXPECT_EQ(e.toDeviceId, testsupport::STITCH_DEVICE);
    const auto m = e.getTransformationMatrix();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], i == j ? 1.0f : 0.0f, 1e-6f) << i << j;
    EXPECT_FLOAT_EQ(m[0][3], 3.0f);
    // A default transformation has no destination to build on, so only the transposed camera
    // rotation is left, with socket AUTO and an empty device. Transposing moves the sine to the
    // other side of the diagonal, so entry (0, 2) is -0.342 rather than +0.342.
    const auto fallback = node::registeredPanoramaExtrinsics(camera, ImgTransformation());
    EXPECT_EQ(fallback.toCameraSocket, CameraBoardSocket::AUTO);
    EXPECT_TRUE(fallback.toDeviceId.empty());
    EXPECT_NEAR(fallback.getRotationMatrix()[0][2], -std::sin(20 * CV_PI / 180), 1e-6);
}

TEST(PanoramaGeometry, StatusTexts) {
    // The numbers are the values of cv::Stitcher::Status, passed as plain integers. A number
    // outside 0 to 3 must still give a text, which 7 stands for.
    EXPECT_EQ(node::describeStitcherStatus(0), "OK");
    EXPECT_EQ(node::describeStitcherStatus(1), "need more images, too few overlapping features");
    EXPECT_EQ(node::describeStitcherStatus(2), "homography estimation failed");
    EXPECT_EQ(node::describeStitcherStatus(3), "camera parameters adjustment failed");
    EXPECT_EQ(node::describeStitcherStatus(7), "unknown error");
}

TEST(CalibratedPanoramaCameras, CamerasFromInputs) {
    Stitching::Impl state;
    auto inputs = twoInputs();
    // Coefficients that are present but all zero count as undistorted, so the check has to look at
    // the values and not at whether the list is empty.
    inputs[1].setDistortionCoefficients({0, 0, 0, 0, 0});
    inputs[0].sourceIntrinsicMatrix[0][2] = -5.0f;  // a negative principal point is fine
    const auto cameras = state.camerasFromInputCalibration(inputs);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_DOUBLE_EQ(cameras[1].focal, 230.0);
    EXPECT_DOUBLE_EQ(cameras[1].aspect, 1.0);
    EXPECT_DOUBLE_EQ(cameras[0].ppx, -5.0);
    // The centre of 240 rows is 119.5 when pixel centres lie at whole numbers: (240 - 1) / 2.
    EXPECT_DOUBLE_EQ(cameras[1].ppy, 119.5);
    EXPECT_EQ(cameras[1].R.type(), CV_32F);
    // The input rotation is taken over as it is, not transposed: a yaw of +20 degrees leaves
    // +0.342 at (0, 2).
    EXPECT_NEAR(cameras[1].R.at<float>(0, 2), std::sin(20 * CV_PI / 180), 1e-6);
    EXPECT_EQ(cameras[1].t.type(), CV_64F);
    // The inputs sit at different positions, yet t stays zero. The panorama model knows rotations
    // only, so the offset between cameras is dropped here.
    EXPECT_EQ(cv::countNonZero(cameras[1].t), 0);
}

// Each broken input is refused before warping with its own message.
TEST(CalibratedPanoramaCameras, RefusedInputs) {
    using Edit = std::function<void(std::vector<ImgTransformation>&)>;
    // The expected texts come from the matrix validator itself. The cases then hold whatever its
    // wording is, and show that its error reaches the caller unchanged.
    const std::string badRotation = errorOf([] { matrix::validateRotationMatrix3x3({{1, 0, 0}, {0, 1.1f, 0}, {0, 0, 1}}); });
    const std::string nanRotation = errorOf([] { matrix::validateRotationMatrix3x3({{NaN, 0, 0}, {0, 1, 0}, {0, 0, 1}}); });
    struct Case {
        const char* name;
        Edit edit;
        std::string message;
    };
    // A default transformation also lacks a device and a concrete socket, so the "invalid" cases
    // fix an order too: validity is reported before the destination checks. Input 0 sets the
    // destination that later inputs are compared with, which is why the mismatch messages name
    // both.
    const std::vector<Case> cases{
        {"empty", [](auto& in) { in.clear(); }, "Calibrated panorama stitching needs at least one input transformation"},
        {"input 0 invalid", [](auto& in) { in[0] = ImgTransformation(); },
         "Calibrated panorama input 0 carries no valid image transformation"},
        {"no device", [](auto& in) { in[0].extrinsics.toDeviceId.clear(); },
         "Calibrated panorama stitching needs a destination device ID, but input 0 has none"},
        {"AUTO", [](auto& in) { in[0].extrinsics.toCameraSocket = CameraBoardSocket::AUTO; },
         "Calibrated panorama stitching needs a concrete destination camera socket, but input 0 uses AUTO"},
        {"input 1 invalid", [](auto& in) { in[1] = ImgTransformation(); },
         "Calibrated panorama input 1 carries no valid image transformation"},
        {"other socket", [](auto& in) { in[1].extrinsics.toCameraSocket = CameraBoardSocket::CAM_B; },
         "Calibrated panorama inputs must share one destination coordinate system, but input 0 uses "
         "stitch-test-device/CAM_A and input 1 uses stitch-test-device/CAM_B"},
        {"other device", [](auto& in) { in[1].extrinsics.toDeviceId = "other"; },
         "Calibrated panorama inputs must share one destination coordinate system, but input 0 uses "
         "stitch-test-device/CAM_A and input 1 uses other/CAM_A"},
        {"distorted", [](auto& in) { in[1].setDistortionCoefficients({0, 0.0001f}); },
         "Calibrated panorama input 1 is distorted; request an undistorted camera output"},
        {"NaN distortion", [](auto& in) { in[0].setDistortionCoefficients({NaN}); },
         "Calibrated panorama input 0 is distorted; request an undistorted camera output"},
        {"not orthonormal", [](auto& in) { in[1].extrinsics.rotationMatrix[1][1] = 1.1f; }, badRotation},
        {"NaN rotation", [](auto& in) { in[0].extrinsics.rotationMatrix[0][0] = NaN; }, nanRotation},
        {"zero focal", [](auto& in) { in[1].sourceIntrinsicMatrix[0][0] = 0.0f; },
         "Calibrated panorama input 1 carries invalid intrinsics"},
        {"NaN principal point", [](auto& in) { in[0].sourceIntrinsicMatrix[1][2] = NaN; },
         "Calibrated panorama input 0 carries invalid intrinsics"},
    };
    Stitching::Impl state;
    for (const auto& c : cases) {
        // Fresh inputs for each case, so one edit is the only fault and cannot carry over into the
        // next.
        auto inputs = twoInputs();
        c.edit(inputs);
        EXPECT_EQ(errorOf([&] { state.camerasFromInputCalibration(inputs); }), c.message) << c.name;
    }
}

TEST(CalibratedPanoramaCameras, LevellingTurnsTheMeanYAxisUp) {
    const cv::Matx33d flipped(-1, 0, 0, 0, -1, 0, 0, 0, 1);  // Y axis along (0, -1, 0)
    // The mean axis points exactly against +Y, so the cross product of the two is zero and gives
    // no turning axis. The expected answer is a half turn about X, which carries (0, -1, 0) to (0,
    // 1, 0).
    expectNear(levelOf({flipped, flipped}), cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1));
    // Yaw leaves the Y axis alone, so both axes are already (0, 1, 0) and nothing may be turned.
    expectNear(levelOf({cv::Matx33d::eye(), yawPitch(40, 0)}), cv::Matx33d::eye());

    // Cameras pitched down by 10 degrees: levelled, their mean Y axis is (0, 1, 0).
    std::vector<cv::detail::CameraParams> cameras{cameraWith(100, yawPitch(-30, 10)), cameraWith(100, yawPitch(30, 10))};
    // The cameras are changed in place as well as the rotation being returned. The loop below
    // reads the turned matrices, whose second column is the camera's Y axis.
    const auto level = node::levelCameras(cameras);
    cv::Vec3d mean(0, 0, 0);
    for (const auto& c : cameras) mean += cv::Vec3d(c.R.at<float>(0, 1), c.R.at<float>(1, 1), c.R.at<float>(2, 1));
    EXPECT_LT(cv::norm(mean / cv::norm(mean) - cv::Vec3d(0, 1, 0)), 1e-6);
    // A determinant of +1 rules out a mirrored result, which could also bring the mean axis to (0,
    // 1, 0).
    EXPECT_NEAR(cv::determinant(level), 1.0, 1e-9);

    // Axes (0, 1, 0) and (0, -1, 0) add up to zero, and dividing by that length would fill the
    // result with NaN.
    EXPECT_EQ(errorOf([&] { levelOf({cv::Matx33d::eye(), flipped}); }),
              "Calibrated panorama camera Y axes have no well-defined mean direction");
    std::vector<cv::detail::CameraParams> none;
    EXPECT_EQ(errorOf([&] { node::levelCameras(none); }),
              "Calibrated panorama needs at least one camera to determine its mean Y axis");
}

TEST(CalibratedPanoramaCameras, PanoramaExtrinsicsAreTheMeanPosition) {
    const auto inputs = twoInputs();
    // The rotation is the levelling given by the caller, while the position is averaged per axis:
    // (1 + 3) / 2, (2 + 4) / 2 and (3 + 5) / 2 give (2, 3, 4).
    const auto e = node::calibratedPanoramaExtrinsics(inputs, cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1));
    EXPECT_EQ(e.toCameraSocket, CameraBoardSocket::CAM_A);
    EXPECT_EQ(e.toDeviceId, testsupport::STITCH_DEVICE);
    EXPECT_EQ(e.lengthUnit, LengthUnit::CENTIMETER);
    const auto m = e.getTransformationMatrix();
    EXPECT_FLOAT_EQ(m[0][3], 2.0f);
    EXPECT_FLOAT_EQ(m[1][3], 3.0f);
    EXPECT_FLOAT_EQ(m[2][3], 4.0f);
    EXPECT_FLOAT_EQ(m[1][1], -1.0f);
    EXPECT_FLOAT_EQ(m[2][2], -1.0f);
}

TEST(CalibratedPanoramaCameras, LaterGroupsAreCheckedAgainstThePreparedOnes) {
    Stitching::Impl state;
    // Sets the prepared state directly, so the check runs without warping an image. An accepted
    // group simply returns; an exception would fail the test.
    state.preparedInputs = twoInputs();
    state.validatePreparedInputCalibration(twoInputs());

    auto moved = twoInputs();
    // Translation is left out of the comparison because the prepared warp depends on rotation and
    // intrinsics alone.
    moved[1].extrinsics.translation = Point3f(50, 0, 0);  // a camera that moved without turning
    state.validatePreparedInputCalibration(moved);

    const std::string changed =
        "Calibrated panorama input 1 became distorted or changed its intrinsics, rotation, or size after preparation";
    auto refocused = twoInputs();
    // One hundredth of a pixel on a focal of 230 is already refused, so no rounding allowance of
    // that size may be added.
    refocused[1].sourceIntrinsicMatrix[0][0] += 0.01f;
    EXPECT_EQ(errorOf([&] { state.validatePreparedInputCalibration(refocused); }), changed);
    auto turned = twoInputs();
    turned[1].extrinsics.rotationMatrix = twoInputs()[0].extrinsics.rotationMatrix;
    EXPECT_EQ(errorOf([&] { state.validatePreparedInputCalibration(turned); }), changed);
    auto nanFocal = twoInputs();  // NaN differs from everything, itself included
    nanFocal[1].sourceIntrinsicMatrix[0][0] = NaN;
    EXPECT_EQ(errorOf([&] { state.validatePreparedInputCalibration(nanFocal); }), changed);
    auto nanRotation = twoInputs();
    nanRotation[1].extrinsics.rotationMatrix[2][2] = NaN;
    EXPECT_EQ(errorOf([&] { state.validatePreparedInputCalibration(nanRotation); }), changed);
    auto resized = twoInputs();
    resized[1].setSize(160, 120);
    EXPECT_EQ(errorOf([&] { state.validatePreparedInputCalibration(resized); }), changed);
    auto fewer = twoInputs();
    fewer.pop_back();
    EXPECT_EQ(errorOf([&] { state.validatePreparedInputCalibration(fewer); }),
              "Calibrated panorama was prepared for 2 inputs, but the current group has 1");
}

TEST(PanoramaRegistration, CandidateRanking) {
    using Candidate = Stitching::Impl::RegistrationCandidate;
    // Only the first focal varies between candidates, so it alone settles a tie in score.
    auto cams = [](double firstFocal) {
        return std::vector<cv::detail::CameraParams>{cameraWith(firstFocal, cv::Matx33d::eye()),
                                                     cameraWith(300, yawPitch(30, 0))};
    };
    const Candidate best(10.0, cams(250));
    // Two cameras give 16 numbers each: four scalars, nine entries of R and three of t. Focal
    // comes first and R starts at index 4, so a tie compares focals before rotations.
    ASSERT_EQ(best.parameters.size(), 32u);
    EXPECT_DOUBLE_EQ(best.parameters[0], 250.0);
    EXPECT_DOUBLE_EQ(best.parameters[4], 1.0);  // R(0, 0)
    const std::optional<Candidate> held(best);
    EXPECT_TRUE(Candidate(10.0, cams(240)).replaces(held));   // tie: smaller first focal wins
    EXPECT_FALSE(Candidate(10.0, cams(260)).replaces(held));  // tie: larger loses
    EXPECT_FALSE(Candidate(10.0, cams(250)).replaces(held));  // identical keeps the held one
    // The score outranks the parameters: 11 wins despite the large focal of 900, and 9 loses
    // despite the small one of 100.
    EXPECT_TRUE(Candidate(11.0, cams(900)).replaces(held));
    EXPECT_FALSE(Candidate(9.0, cams(100)).replaces(held));
    // A NaN score must not displace a held candidate, even with a focal that would win a tie. With
    // nothing held, a score of 0 is enough.
    EXPECT_FALSE(Candidate(std::nan(""), cams(100)).replaces(held));
    EXPECT_TRUE(Candidate(0.0, cams(100)).replaces(std::nullopt));
}
