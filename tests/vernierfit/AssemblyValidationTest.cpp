// A new device calibration from library poses, and its check against the world constraints.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "calibration/CalibrationAssembly.hpp"
#include "calibration/ConstraintValidation.hpp"
#include "tavk/utility/Matrix.hpp"

using namespace tavk;
using namespace tavk::node;

namespace {

using S = CameraBoardSocket;

// The rotation is an axis-angle vector along y, so only the yaw varies. Translations are in
// metres, while camera() below takes centimetres; the assembly has to convert between the two.
Transform pose(double yawDeg, float tx, float ty = 0.0f, float tz = 0.0f) {
    const double rvec[3] = {0.0, yawDeg * M_PI / 180.0, 0.0};
    auto r = matrix::rvecToRotationMatrix(rvec);
    return {{r[0][0], r[0][1], r[0][2], tx}, {r[1][0], r[1][1], r[1][2], ty}, {r[2][0], r[2][1], r[2][2], tz}, {0, 0, 0, 1}};
}

// A target of AUTO marks the last camera of a chain: its rotation and translation keep their
// defaults, since there is no next camera to relate it to. Otherwise the link has no rotation and
// is txCm centimetres along x.
CameraInfo camera(S to, float txCm) {
    CameraInfo info;
    info.width = 1280;
    info.height = 800;
    info.intrinsicMatrix = {{800, 0, 640}, {0, 800, 400}, {0, 0, 1}};
    info.extrinsics.toCameraSocket = to;
    if (to != S::AUTO) {
        info.extrinsics.rotationMatrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        info.extrinsics.translation = Point3f(txCm, 0, 0);
    }
    return info;
}

/// Chain B -> A -> C: B 3.7 cm left of A, C 3.8 cm right of A.
CalibrationHandler threeCameras() {
    // With no rotation the links simply add up: B to C is 3.7 + 3.8 = 7.5 cm.
    EepromData data;
    data.cameraData[S::CAM_B] = camera(S::CAM_A, 3.7f);
    data.cameraData[S::CAM_A] = camera(S::CAM_C, 3.8f);
    data.cameraData[S::CAM_C] = camera(S::AUTO, 0);
    return CalibrationHandler(data);
}

StereoPair pair(S left, S right) {
    StereoPair p;
    p.left = left;
    p.right = right;
    return p;
}

// Returns the message instead of asserting, so one EXPECT_EQ covers both cases: a call that does
// not throw yields "no exception", which matches none of the expected texts.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace

TEST(Assembly, EveryCameraObservedRewritesTheChain) {
    const std::vector<S> chain{S::CAM_B, S::CAM_C};
    EepromData data;
    // The old link is 7.0 cm on purpose: finding 7.5 cm afterwards proves that the poses replaced
    // it. The factory calibration and the list of stereo pairs may both be empty here, because no
    // camera needs anchoring.
    data.cameraData[S::CAM_B] = camera(S::CAM_C, 7.0f);
    data.cameraData[S::CAM_C] = camera(S::AUTO, 0);
    // Base = CAM_C; CAM_B sits 7.5 cm along x of it and is turned 0.3 degrees.
    const auto result = node::detail::assembleVernierFit(CalibrationHandler(data), CalibrationHandler(), chain,
                                                   {{S::CAM_B, pose(0.3, -0.075f)}, {S::CAM_C, pose(0, 0)}}, false, {},
                                                   Platform::QRNC2);
    // A pose maps the base to a camera, and a link maps a camera to the next one, so the B to C
    // link is the inverse of B's pose. That turns -0.075 m into +7.5 cm and 0.3 degrees into -0.3.
    // The cosine comes from rotating the offset back: it takes off about 0.0001 cm, ten times the
    // tolerance, so a missing rotation would be noticed.
    const auto link = result.getEepromData().cameraData.at(S::CAM_B).extrinsics;
    EXPECT_NEAR(link.translation.x, 7.5 * std::cos(0.3 * M_PI / 180.0), 1e-5) << "0.075 m is written as 7.5 cm";
    const auto rvec = matrix::rotationMatrixToVector(link.rotationMatrix);
    EXPECT_NEAR(rvec[1] * 180.0 / M_PI, -0.3, 1e-4);
    // The housing flag is false, so the housing extrinsics must come through untouched.
    EXPECT_EQ(result.getEepromData().housingExtrinsics.rotationMatrix, data.housingExtrinsics.rotationMatrix);
}

// CAM_A is in the chain but has no pose. It must move rigidly with the reference camera, which
// changes the link that leaves it as well.
TEST(Assembly, UnobservedCameraFollowsTheDepthReference) {
    const auto current = threeCameras();
    const std::vector<S> chain{S::CAM_B, S::CAM_A, S::CAM_C};
    const std::map<S, Transform> poses{{S::CAM_B, pose(0.2, 0.075f)}, {S::CAM_C, pose(0, 0)}};
    // QRNC2: the left camera is the depth reference, so CAM_A keeps its factory offset to CAM_B.
    const auto result =
        node::detail::assembleVernierFit(current, current, chain, poses, false, {pair(S::CAM_B, S::CAM_C)}, Platform::QRNC2);
    const auto data = result.getEepromData();
    // B -> A keeps the factory offset; A -> C follows from B's new place 7.5 cm off C.
    EXPECT_NEAR(data.cameraData.at(S::CAM_B).extrinsics.translation.x, 3.7f, 1e-4);
    // The new B to C offset is -7.5 * cos(0.2°) cm. Taking out the factory 3.7 cm from B to A,
    // turned by the same angle, leaves -(7.5 + 3.7) * cos(0.2°) for A to C.
    EXPECT_NEAR(data.cameraData.at(S::CAM_A).extrinsics.translation.x, -11.2 * std::cos(0.2 * M_PI / 180.0), 1e-3);
    // The 0.2 degree turn belongs wholly to the A to C link; between B and A nothing may rotate.
    EXPECT_TRUE(matrix::mateq(data.cameraData.at(S::CAM_B).extrinsics.rotationMatrix,
                              {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1e-6f));

    // A first pair whose reference has no pose is passed over for one whose reference has.
    const auto second = node::detail::assembleVernierFit(current, current, chain, poses, false,
                                                   {pair(S::CAM_A, S::CAM_B), pair(S::CAM_B, S::CAM_C)},
                                                   Platform::QRNC2);
    // Exact equality holds because the same reference leads to the same arithmetic.
    EXPECT_EQ(second.getEepromData().cameraData.at(S::CAM_A).extrinsics.translation.x,
              data.cameraData.at(S::CAM_A).extrinsics.translation.x);

    EXPECT_EQ(failure([&] { node::detail::assembleVernierFit(current, current, chain, poses, false, {}, Platform::QRNC2); }),
              "VernierFit requires a stereo pair to anchor unobserved cameras to factory extrinsics.");
    // CAM_B has a pose, but it is the right camera of this pair. Only the reference, CAM_A,
    // counts, so the pair cannot serve as an anchor.
    EXPECT_EQ(failure([&] {
                  node::detail::assembleVernierFit(current, current, chain, poses, false, {pair(S::CAM_A, S::CAM_B)},
                                             Platform::QRNC2);
              }),
              "VernierFit requires a stereo pair whose default depth reference camera is a calibration input to "
              "anchor unobserved cameras to factory extrinsics.");
    // Poses and pairs are both missing here; the message shows that the poses are checked first.
    EXPECT_EQ(failure([&] { node::detail::assembleVernierFit(current, current, chain, {}, false, {}, Platform::QRNC2); }),
              "VernierFit has no calibrated camera poses.");
}

// With the housing as base, the pose of the camera named by toCameraSocket is itself the housing
// link. It is stored without inversion, only converted from metres to centimetres: 0.01 m becomes
// 1.
TEST(Assembly, HousingBaseWritesTheHousingExtrinsics) {
    auto data = threeCameras().getEepromData();
    data.housingExtrinsics.toCameraSocket = S::CAM_A;
    data.housingExtrinsics.specTranslation = Point3f(1, 2, 3);
    const std::map<S, Transform> poses{
        {S::CAM_B, pose(0, 0.037f)}, {S::CAM_A, pose(0.5, 0.01f, 0.02f, 0.03f)}, {S::CAM_C, pose(0, -0.038f)}};
    const auto result = node::detail::assembleVernierFit(CalibrationHandler(data), CalibrationHandler(),
                                                   {S::CAM_B, S::CAM_A, S::CAM_C}, poses, true, {}, Platform::QRNC2);
    const auto housing = result.getEepromData().housingExtrinsics;
    EXPECT_NEAR(housing.translation.x, 1.0f, 1e-4);
    EXPECT_NEAR(housing.translation.z, 3.0f, 1e-4);
    EXPECT_TRUE(matrix::mateq(housing.rotationMatrix, matrix::extractRotationMatrix(poses.at(S::CAM_A)), 1e-6f));
    // The target socket and the spec translation are inputs, not results, so they must survive the
    // rewrite.
    EXPECT_EQ(housing.toCameraSocket, S::CAM_A);
    EXPECT_EQ(housing.specTranslation.y, 2.0f);

    // The setter is also called directly, changing the handler in place. A zero yaw gives an exact
    // identity, hence the zero tolerance.
    CalibrationHandler handler(data);
    VrnfUtils::setHousingToTavk(handler, pose(0, 0));
    const auto stored = handler.getEepromData().housingExtrinsics;
    EXPECT_TRUE(matrix::mateq(stored.rotationMatrix, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0.0f));
    EXPECT_EQ(stored.translation.x, 0.0f);
}

TEST(ConstraintResidual, ToleranceAndEpipolarRule) {
    struct Case {
        double configured;
        double reconstructed;
        bool has;
        bool fits;
    };
    // The cases bracket a tolerance of 1 cm or 15 percent, whichever is larger. At 0.04 m, 15
    // percent is only 6 mm, so the centimetre decides: 9.9 mm off fits and 10.2 mm does not. At 1
    // m the limit lies between 0.149 and 0.151. A configured distance of zero or below, a missing
    // reconstruction and NaN do not fit, even when both values agree.
    const std::vector<Case> cases{
        {0.04, 0.0499, true, true},  {0.04, 0.0502, true, false}, {1.0, 1.149, true, true},
        {1.0, 1.151, true, false},   {0.5, 0.56, true, true},     {0.5, 0.60, true, false},
        {0.0, 0.0, true, false},     {-1.0, -1.0, true, false},   {0.5, 0.5, false, false},
        {0.5, std::numeric_limits<double>::quiet_NaN(), true, false},
    };
    for (const auto& c : cases) {
        node::detail::ConstraintResidual residual{"r", c.configured, c.reconstructed, c.has};
        EXPECT_EQ(residual.fits(), c.fits) << c.configured << " " << c.reconstructed;
    }
    // Growth alone does not decide: 0.2 to 0.45 is 2.25 times and passes, 0.3 to 0.7 is 2.33 times
    // and contradicts, and 0.4 to 0.7 is 1.75 times and passes. A negative or infinite error
    // counts as a contradiction.
    EXPECT_FALSE(node::detail::epipolarErrorContradictsConstraints(0.2, 0.45));
    EXPECT_TRUE(node::detail::epipolarErrorContradictsConstraints(0.3, 0.7));
    EXPECT_FALSE(node::detail::epipolarErrorContradictsConstraints(0.4, 0.7));
    EXPECT_TRUE(node::detail::epipolarErrorContradictsConstraints(-0.1, 0.1));
    EXPECT_TRUE(node::detail::epipolarErrorContradictsConstraints(0.1, INFINITY));
}

namespace {

/// Two pinhole cameras 10 cm apart (B at the origin, C to its right), no lens distortion.
struct Stereo {
    // The link of -10 cm means x in C equals x in B minus 0.1 m, which is the cameraX that set()
    // passes to project() for CAM_C. Change both together, or the triangulated distances drift.
    CalibrationHandler calibration = [] {
        EepromData data;
        data.cameraData[S::CAM_B] = camera(S::CAM_C, -10.0f);
        data.cameraData[S::CAM_C] = camera(S::AUTO, 0);
        return CalibrationHandler(data);
    }();
    // These intrinsics must equal the 800, 640 and 400 written out in project().
    std::map<S, node::detail::ObservationCamera> cameras{
        {S::CAM_B, {{{800, 0, 640}, {0, 800, 400}, {0, 0, 1}}, {}, CameraModel::Perspective}},
        {S::CAM_C, {{{800, 0, 640}, {0, 800, 400}, {0, 0, 1}}, {}, CameraModel::Perspective}}};

    static std::array<float, 2> project(const cv::Vec3d& p, double cameraX) {
        return {static_cast<float>(800 * (p[0] - cameraX) / p[2] + 640), static_cast<float>(800 * p[1] / p[2] + 400)};
    }
    /// A set in which markers 1 and 2 sit `distance` apart at 1.5 m.
    static MarkerObservationSet set(double distance) {
        MarkerObservationSet s;
        // For a distance of 0.5, marker 1 is at x = -0.25 and lands at u = 506.67 in B and 453.33
        // in C. The disparity of 53.33 px is 800 * 0.1 / 1.5, which gives back the depth of 1.5 m.
        const cv::Vec3d a(-distance / 2, 0.1, 1.5), b(distance / 2, 0.1, 1.5);
        s.centers[1] = {{S::CAM_B, project(a, 0)}, {S::CAM_C, project(a, 0.1)}};
        s.centers[2] = {{S::CAM_B, project(b, 0)}, {S::CAM_C, project(b, 0.1)}};
        return s;
    }
};

}  // namespace

TEST(ConstraintResiduals, MedianOfTheSetsAndUnreconstructable) {
    Stereo stereo;
    WorldConstraints wc;
    wc.markerDistances = {WorldConstraints::MarkerDistance(1, 2, 0.5f)};
    wc.socketDistances = {WorldConstraints::MarkerSocketDistance(3, S::CAM_B, 1.0f)};
    // The 0.90 is an outlier. The median of the four is (0.50 + 0.52) / 2 = 0.51, while the mean
    // of 0.6025 would miss the tolerance of 0.075 around 0.5.
    std::deque<MarkerObservationSet> sets{Stereo::set(0.49), Stereo::set(0.50), Stereo::set(0.52), Stereo::set(0.90)};
    // Marker 3: seen by one camera in one set, placed behind a camera in another.
    sets[0].centers[3] = {{S::CAM_B, {640, 400}}};
    // The disparity is 600 - 700 = -100 px, so the rays meet at 800 * 0.1 / -100 = -0.8 m, behind
    // the cameras.
    sets[1].centers[3] = {{S::CAM_B, {600, 400}}, {S::CAM_C, {700, 400}}};
    const auto residuals = node::detail::worldConstraintResiduals(wc, sets, stereo.calibration, S::CAM_B, stereo.cameras);
    ASSERT_EQ(residuals.size(), 2u);
    EXPECT_EQ(residuals[0].name, "the distance between markers 1 and 2");
    ASSERT_TRUE(residuals[0].hasReconstructed);
    EXPECT_NEAR(residuals[0].reconstructed, 0.51, 1e-4);
    EXPECT_TRUE(residuals[0].fits());
    EXPECT_EQ(residuals[1].name, "the distance between marker 3 and CAM_B");
    // A constraint that cannot be reconstructed still gets its entry, in configured order after
    // the marker distances, and counts as not fitting.
    EXPECT_FALSE(residuals[1].hasReconstructed);
    EXPECT_FALSE(residuals[1].fits());
}

TEST(ConstraintResiduals, ArucoSizeFromCornersSeenTwice) {
    Stereo stereo;
    stereo.cameras[S::CAM_D] = stereo.cameras[S::CAM_B];
    auto data = stereo.calibration.getEepromData();
    data.cameraData[S::CAM_D] = camera(S::CAM_B, 0);
    // The third camera is displaced along y, so the test also covers a baseline that is not
    // horizontal.
    data.cameraData[S::CAM_D].extrinsics.translation = Point3f(0, 5, 0);  // 5 cm below B
    const CalibrationHandler calibration(data);
    WorldConstraints wc;
    wc.markerType = MarkerType::ARUCO;
    wc.markerSizes = {WorldConstraints::MarkerSize(4, 0.12f)};
    const cv::Vec3d centre(0.0, 0.0, 1.2);
    MarkerObservationSet set;
    // Corners run top left, top right, bottom right, bottom left, as y points down. Neighbours are
    // 2 * 0.06 = 0.12 m apart, the configured size.
    const auto cornerAt = [&](int k) {
        const double h = 0.06;
        const double x[4] = {-h, h, h, -h}, y[4] = {-h, -h, h, h};
        return centre + cv::Vec3d(x[k], y[k], 0);
    };
    // Camera positions in metres relative to B; they have to agree with the centimetre links in
    // the calibration above.
    const std::map<S, std::pair<double, double>> offsets{{S::CAM_B, {0, 0}}, {S::CAM_C, {0.1, 0}}, {S::CAM_D, {0, 0.05}}};
    for (const auto& [socket, offset] : offsets) {
        // The init-capture is needed because a lambda cannot capture a structured binding by name
        // before C++20.
        const auto project = [&offset = offset](const cv::Vec3d& p) {
            return std::array<float, 2>{static_cast<float>(800 * (p[0] - offset.first) / p[2] + 640),
                                        static_cast<float>(800 * (p[1] - offset.second) / p[2] + 400)};
        };
        set.centers[4][socket] = project(centre);
        // Views are matched by corner index, so each camera must push its corners in the same
        // order.
        for (int k = 0; k < 4; ++k) set.outlines[4][socket].corners.push_back(project(cornerAt(k)));
    }
    // CAM_D loses the bottom left corner, but B and C still see it, and two views are enough to
    // triangulate it.
    set.outlines[4][S::CAM_D].corners.pop_back();  // one camera lacks a corner
    const auto residuals = node::detail::worldConstraintResiduals(wc, {set}, calibration, S::CAM_B, stereo.cameras);
    ASSERT_EQ(residuals.size(), 1u);
    ASSERT_TRUE(residuals[0].hasReconstructed);
    EXPECT_NEAR(residuals[0].reconstructed, 0.12, 1e-3);
}
