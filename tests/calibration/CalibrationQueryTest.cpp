// Calibration queries: intrinsics scaling, field of view, camera chains, stereo rectification,
// IMU and housing.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tavk/common/HousingCoordinates.hpp"
#include "tavk/device/CalibrationHandler.hpp"

using namespace tavk;
using Matrix = CalibrationHandler::Matrix;
using S = CameraBoardSocket;

namespace {

// Pinhole matrix in row order with zero skew; cases that need skew write their matrix out.
Matrix K(float fx, float fy, float cx, float cy) {
    return {{fx, 0, cx}, {0, fy, cy}, {0, 0, 1}};
}

// Right-handed rotation about x with the angle in degrees: rotX(90) turns the y axis onto z.
Matrix rotX(float deg) {
    const float a = deg * static_cast<float>(M_PI) / 180.0f;
    return {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
}
// Right-handed rotation about y: rotY(90) turns the z axis onto x. rotY(-a) is the transpose of
// rotY(a), which the housing test uses as the inverse.
Matrix rotY(float deg) {
    const float a = deg * static_cast<float>(M_PI) / 180.0f;
    return {{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}};
}
const Matrix I3{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The tolerance is absolute and applies to each element. The size assertions leave this helper
// before an index could run past a shorter matrix, but the calling test carries on after such a
// failure.
void expectNear(const Matrix& a, const Matrix& b, float tol = 1e-5f) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].size(), b[i].size());
        for (std::size_t j = 0; j < a[i].size(); ++j) EXPECT_NEAR(a[i][j], b[i][j], tol) << i << "," << j;
    }
}

// The result has a's rows and b's columns, and a must have as many columns as b has rows. Applied
// to points, mul(a, b) performs b first and a second; the chain tests depend on that order.
Matrix mul(const Matrix& a, const Matrix& b) {
    Matrix r(a.size(), std::vector<float>(b[0].size(), 0.0f));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b[0].size(); ++j)
            for (std::size_t k = 0; k < b.size(); ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Builds a 4x4 transform that rotates first and translates second. It indexes without checks, so r
// must be at least 3x3 and t must hold three values.
Matrix rigid(const Matrix& r, std::vector<float> t) {
    return {{r[0][0], r[0][1], r[0][2], t[0]},
            {r[1][0], r[1][1], r[1][2], t[1]},
            {r[2][0], r[2][1], r[2][2], t[2]},
            {0, 0, 0, 1}};
}

// Inverts [R|t] as [R^T | -R^T t], which holds only while R is a pure rotation. With R the
// identity and t = (1, 2, 3) the result's translation is (-1, -2, -3).
Matrix inverseRigid(const Matrix& m) {
    Matrix r(4, std::vector<float>(4, 0.0f));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
        // m[j][i] reads R transposed, so this loop subtracts row i of R^T times t from the zero
        // the element started with.
        for (int j = 0; j < 3; ++j) r[i][3] -= m[j][i] * m[j][3];
    }
    r[3][3] = 1;
    return r;
}

// Turns a thrown std::exception into its text so that a test can compare whole messages. A call
// that does not throw yields "no error", which then shows up in the failed comparison.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

/// CAM_B -> CAM_C -> CAM_A (origin), each with intrinsics.
CalibrationHandler threeCameras() {
    CalibrationHandler h;
    // CAM_A gets no link of its own, which makes it the end of the chain and thus the origin.
    h.setCameraIntrinsics(S::CAM_A, K(1500, 1500, 960, 540), 1920, 1080);
    h.setCameraIntrinsics(S::CAM_B, K(800, 800, 640, 400), 1280, 800);
    h.setCameraIntrinsics(S::CAM_C, K(800, 800, 640, 400), 1280, 800);
    h.setCameraExtrinsics(S::CAM_B, S::CAM_C, rotY(5), {-7.5f, 0.0f, 0.0f}, {-7.5f, 0.0f, 0.0f});
    // The measured translation has y = 0.1 and the design translation, the last argument, has y =
    // 0. That difference lets a test tell which of the two a query used.
    h.setCameraExtrinsics(S::CAM_C, S::CAM_A, rotX(3), {3.75f, 0.1f, 0.0f}, {3.75f, 0.0f, 0.0f});
    return h;
}

}  // namespace

TEST(CalibrationIntrinsics, ScalingAndCropTable) {
    CalibrationHandler h;
    h.setCameraIntrinsics(S::CAM_B, {{800, 2, 640}, {0, 800, 400}, {0, 0, 1}}, 1280, 800);
    h.setCameraIntrinsics(S::CAM_A, K(1500, 1500, 960, 540), 1920, 1080);
    h.setCameraIntrinsics(S::CAM_C, K(3000, 3000, 2016, 1512), 4032, 3024);
    struct Case {
        S socket;
        int w, h;
        bool keep;
        Matrix expected;
    };
    // In the rows that keep the aspect ratio, the scale is output width over calibrated width, and
    // cy moves by half the height difference. 1920x1080 to 640x480 scales to 360 rows, so cy gains
    // (480 - 360) / 2 = 60; 4032x3024 to 1920x1080 scales to 1440 rows, so cy loses (1440 - 1080)
    // / 2 = 180. The row without it scales each axis alone: fy = 1500 * 4/9 and cy = 540 * 4/9 =
    // 240.
    const std::vector<Case> cases = {
        // 640 x -1 derives height 400; fill rule with s = 0.5 and no offset.
        {S::CAM_B, 640, -1, true, {{400, 1, 320}, {0, 400, 200}, {0, 0, 1}}},
        // wide sensor into near-square output: s = 1/3, centred vertically (+60).
        {S::CAM_A, 640, 480, true, {{500, 0, 320}, {0, 500, 180 + 60}, {0, 0, 1}}},
        {S::CAM_A, 640, 480, false, {{500, 0, 320}, {0, 1500.0f * 4 / 9, 240}, {0, 0, 1}}},
        // fill rule with vertical crop of 180.
        {S::CAM_C,
         1920,
         1080,
         true,
         {{3000.0f * 1920 / 4032, 0, 960}, {0, 3000.0f * 1920 / 4032, 1512.0f * 1920 / 4032 - 180}, {0, 0, 1}}},
        {S::CAM_B, -1, -1, true, {{800, 2, 640}, {0, 800, 400}, {0, 0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        expectNear(h.getCameraIntrinsics(c.socket, c.w, c.h, Point2f(), Point2f(), c.keep), c.expected, 1e-3f);
    }
    // The fractions are cut off, so 640.9 x 400.2 gives the 640 x 400 result. Scaling by 640.9
    // would give fx = 400.56, far outside the tolerance.
    expectNear(h.getCameraIntrinsics(S::CAM_B, Size2f(640.9f, 400.2f)), cases[0].expected, 1e-3f);
    // A crop moves the principal point by its top-left corner: 320 - 10 = 310 and 200 - 20 = 180.
    // Focal lengths and skew stay, and the bottom-right corner does not enter the matrix.
    expectNear(h.getCameraIntrinsics(S::CAM_B, std::make_tuple(640, 400), Point2f(10, 20), Point2f(600, 300)),
               {{400, 1, 310}, {0, 400, 180}, {0, 0, 1}}, 1e-3f);

    // With a resize the crop limit is the resized width, 640, so 641 is one too many. Without a
    // resize the limit is the calibrated width, 1280, and the message differs.
    EXPECT_EQ(errorOf([&] { h.getCameraIntrinsics(S::CAM_B, 640, 400, Point2f(), Point2f(641, 10)); }),
              "Invalid Crop size. Crop width or height is more than the original resized height and width");
    EXPECT_EQ(errorOf([&] { h.getCameraIntrinsics(S::CAM_B, -1, -1, Point2f(), Point2f(1281, 10)); }),
              "Invalid Crop size. Crop width or height is more than the original  height and width");
    // The bottom-right x of 5 lies left of the top-left x of 10, although both corners are inside
    // the image.
    EXPECT_EQ(errorOf([&] { h.getCameraIntrinsics(S::CAM_B, -1, -1, Point2f(10, 10), Point2f(5, 20)); }),
              "Invalid Crop ratio.");
    EXPECT_NE(errorOf([&] { h.getCameraIntrinsics(S::CAM_D); }).find("no Camera data available"), std::string::npos);
}

TEST(CalibrationIntrinsics, SettersCheckTheirInput) {
    CalibrationHandler h;
    EXPECT_EQ(errorOf([&] {
                  // The 1 in the second row's first column lies below the diagonal, where an
                  // intrinsic matrix must be zero.
                  h.setCameraIntrinsics(S::CAM_A, {{1, 0, 0}, {1, 1, 0}, {0, 0, 1}}, 10, 10);
              }),
              "Invalid Intrinsic Matrix entered: [[1.0,0.0,0.0],[1.0,1.0,0.0],[0.0,0.0,1.0]]");
    // 65536 is one more than 16 bits can hold; 65535 is accepted further down.
    EXPECT_EQ(errorOf([&] { h.setCameraIntrinsics(S::CAM_A, K(1, 1, 0, 0), 65536, 10); }),
              "Invalid calibration resolution entered!!");
    // A fractional size is refused by the setter, whereas the intrinsics query cuts fractions off.
    // The error concerns the resolution even though the matrix is empty.
    EXPECT_EQ(errorOf([&] { h.setCameraIntrinsics(S::CAM_A, {}, Size2f(640.5f, 480)); }),
              "Invalid calibration resolution entered!!");
    EXPECT_TRUE(h.getEepromData().cameraData.empty()) << "a failing setter changes nothing";
    h.setCameraIntrinsics(S::CAM_A, K(1, 1, 0, 0), 65535, 10);

    EXPECT_EQ(errorOf([&] { h.setDistortionCoefficients(S::CAM_A, std::vector<float>(15)); }),
              "Too many distortion coefficients! Max is 14.");
    h.setDistortionCoefficients(S::CAM_A, std::vector<float>(14, 0.5f));
    EXPECT_EQ(h.getDistortionCoefficients(S::CAM_A).size(), 14u);
    h.setCameraType(S::CAM_A, CameraModel::Fisheye);
    // After the switch to Fisheye the query returns four of the 14 stored values; if fewer than
    // four are stored, it fills up with zeros.
    EXPECT_EQ(h.getDistortionCoefficients(S::CAM_A), std::vector<float>(4, 0.5f));
    h.setDistortionCoefficients(S::CAM_A, {0.1f, 0.2f});
    EXPECT_EQ(h.getDistortionCoefficients(S::CAM_A), (std::vector<float>{0.1f, 0.2f, 0.0f, 0.0f}));

    // A camera without a usable matrix has no intrinsics and no distortion.
    h.setLensPosition(S::CAM_B, 7);
    EXPECT_EQ(h.getLensPosition(S::CAM_B), 7);
    EXPECT_EQ(errorOf([&] { h.getDistortionCoefficients(S::CAM_B); }),
              "There is no Intrinsic matrix available for the requested cameraID\ncamera CAM_B");
}

TEST(CalibrationIntrinsics, FieldOfViewAndOldRecords) {
    CalibrationHandler h;
    h.setCameraIntrinsics(S::CAM_B, K(800, 800, 640, 400), 1280, 800);
    h.setFov(S::CAM_B, 71.86f);
    // With true the query returns the stored design value. With false it computes the angle from
    // the matrix: 2 * atan(1280 / (2 * 800)) = 2 * atan(0.8), about 77.32 degrees.
    EXPECT_FLOAT_EQ(h.getFov(S::CAM_B, true), 71.86f);
    EXPECT_NEAR(h.getFov(S::CAM_B, false), 77.3196f, 1e-3f);
    EXPECT_EQ(errorOf([&] { h.getFov(S::CAM_C); }),
              "There is no Camera data available corresponding to the requested cameraID");

    auto data = h.getEepromData();
    // A version 3 record can still be loaded into a handler, but its camera entry then counts as
    // absent: the queries throw and hasCameraCalibration returns false.
    data.version = 3;
    const CalibrationHandler old(data);
    EXPECT_EQ(
        errorOf([&] { old.getCameraIntrinsics(S::CAM_B); }),
        "Your device contains old calibration which doesn't include Intrinsic data. Please recalibrate your device");
    EXPECT_EQ(errorOf([&] { old.getSourceWidth(S::CAM_B); }),
              "There is no Camera data available corresponding to the requested cameraId");
    EXPECT_FALSE(old.hasCameraCalibration(S::CAM_B));
}

TEST(CalibrationExtrinsics, ChainsInversesAndUnits) {
    const auto h = threeCameras();
    // Expected links come from the measured translations, in centimeters.
    const auto lB = rigid(rotY(5), {-7.5f, 0, 0});
    const auto lC = rigid(rotX(3), {3.75f, 0.1f, 0});
    expectNear(h.getCameraExtrinsics(S::CAM_B, S::CAM_C), lB);
    expectNear(h.getCameraExtrinsics(S::CAM_C, S::CAM_B), inverseRigid(lB));
    expectNear(h.getCameraExtrinsics(S::CAM_B, S::CAM_B), rigid(I3, {0, 0, 0}));
    // A point passes B to C first and C to A second, so lB stands on the right of the product. The
    // opposite direction is the inverse of the whole product.
    expectNear(h.getCameraExtrinsics(S::CAM_B, S::CAM_A), mul(lC, lB));
    expectNear(h.getCameraExtrinsics(S::CAM_A, S::CAM_B), inverseRigid(mul(lC, lB)));

    auto inMeters = mul(lC, lB);
    // A unit change scales the translation column alone; the rotation has no unit.
    for (int i = 0; i < 3; ++i) inMeters[i][3] *= 0.01f;
    expectNear(h.getCameraExtrinsics(S::CAM_B, S::CAM_A, false, LengthUnit::METER), inMeters);
    const auto inches = h.getCameraTranslationVector(S::CAM_B, S::CAM_C, false, LengthUnit::INCH);
    // One centimeter is 0.393701 inch, so -7.5 cm becomes about -2.953 inches. The baseline is the
    // length of the same vector, 7.5 cm or 75 mm, and so has no sign.
    EXPECT_NEAR(inches[0], -7.5f * 0.393701f, 1e-5f);
    EXPECT_NEAR(h.getBaselineDistance(S::CAM_B, S::CAM_C, false, LengthUnit::MILLIMETER), 75.0f, 1e-4f);
    // The design translation replaces the measured one, so y is 0 instead of 0.1, while the
    // rotation stays the same.
    expectNear(h.getCameraExtrinsics(S::CAM_C, S::CAM_A, true), rigid(rotX(3), {3.75f, 0, 0}));
    expectNear(h.getCameraRotationMatrix(S::CAM_B, S::CAM_C), rotY(5));
    EXPECT_EQ(h.getCameraWithLowestId(), S::CAM_A);

    // The origin is an output argument. It starts as AUTO so that the check proves the call wrote
    // it.
    CameraBoardSocket origin = S::AUTO;
    h.getExtrinsicsToOrigin(S::CAM_B, false, origin);
    EXPECT_EQ(origin, S::CAM_A);
    EXPECT_TRUE(h.validateCameraArray());
    EXPECT_NO_THROW(h.validateCalibrationHandler(true));
}

namespace {

// The using declarations make these members public, so the test can call them directly. The
// inherited constructors let it be built from another handler's record.
struct ProtectedAccess : CalibrationHandler {
    using CalibrationHandler::CalibrationHandler;
    using CalibrationHandler::checkExtrinsicsLink;
    using CalibrationHandler::getCameraZAxisAngle;
};

}  // namespace

TEST(CalibrationExtrinsics, ZAxisAngleAndLinkChecks) {
    CalibrationHandler h;
    h.setCameraIntrinsics(S::CAM_A, K(1, 1, 0, 0), 10, 10);
    h.setCameraIntrinsics(S::CAM_B, K(1, 1, 0, 0), 10, 10);
    // CAM_D has intrinsics but no link, so it forms a chain of its own.
    h.setCameraIntrinsics(S::CAM_D, K(1, 1, 0, 0), 10, 10);
    h.setCameraExtrinsics(S::CAM_B, S::CAM_A, rotX(90), {1, 0, 0});
    const ProtectedAccess p(h.getEepromData());
    // A 90 degree turn about x moves the z axis by a quarter turn, so the angle between the two z
    // axes is pi / 2 in radians.
    EXPECT_NEAR(p.getCameraZAxisAngle(S::CAM_B, S::CAM_A), M_PI / 2, 1e-5);
    EXPECT_FLOAT_EQ(p.getCameraZAxisAngle(S::CAM_A, S::CAM_A), 0.0f);
    EXPECT_TRUE(p.checkExtrinsicsLink(S::CAM_B, S::CAM_A));
    // The link check follows stored links in one direction: B leads to A, but A does not lead to
    // B. getCameraExtrinsics, by contrast, answers in both directions by inverting.
    EXPECT_FALSE(p.checkExtrinsicsLink(S::CAM_A, S::CAM_B));
    EXPECT_FALSE(p.checkExtrinsicsLink(S::CAM_D, S::CAM_A)) << "separate chain";
    EXPECT_EQ(errorOf([&] { p.getCameraExtrinsics(S::CAM_D, S::CAM_A); }),
              "Missing extrinsic link from source camera to to destination camera.");
}

TEST(CalibrationExtrinsics, GraphFindingsTable) {
    // Builds the record directly, because setCameraExtrinsics refuses a link that closes a cycle.
    // Only the first socket of each pair gets an entry, so a target that is not also a source is
    // left dangling; AUTO as target makes an origin.
    auto withLinks = [](std::vector<std::pair<S, S>> links) {
        EepromData data;
        for (const auto& [from, to] : links) {
            auto& camera = data.cameraData[from];
            camera.extrinsics.rotationMatrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
            camera.extrinsics.toCameraSocket = to;
        }
        return data;
    };
    struct Case {
        const char* name;
        EepromData data;
        std::string message;
    };
    // Each graph breaks one rule: links must not form a loop, a target must have an entry, and the
    // cameras must share one origin. With two origins, B and C, the message names the link missing
    // between them.
    const std::vector<Case> cases = {
        {"cycle", withLinks({{S::CAM_A, S::CAM_B}, {S::CAM_B, S::CAM_C}, {S::CAM_C, S::CAM_A}}),
         "Extrinsic cycle detected: CAM_A \u2192 CAM_B"},
        {"dangling", withLinks({{S::CAM_B, S::CAM_D}}), "Dangling extrinsic reference: CAM_B \u2192 CAM_D"},
        {"two origins", withLinks({{S::CAM_B, S::AUTO}, {S::CAM_C, S::AUTO}}),
         "Missing extrinsic link in calibration chain: CAM_C \u2192 CAM_B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same finding has three outcomes: strict validation throws it, nullopt lets the
        // handler be built, and validation with false prints it as a warning.
        EXPECT_EQ(errorOf([&] { CalibrationHandler h(c.data, true); }), c.message);
        EXPECT_NO_THROW(CalibrationHandler(c.data, std::nullopt));
        std::ostringstream captured;
        // The stream buffer must be put back before captured goes out of scope, or std::cout would
        // keep a pointer to a destroyed buffer.
        auto* old = std::cout.rdbuf(captured.rdbuf());
        // The captured text must be exactly one warning, so this also shows that the constructor
        // with its default arguments prints nothing for these graphs.
        CalibrationHandler(c.data).validateCalibrationHandler(false);
        std::cout.rdbuf(old);
        EXPECT_EQ(captured.str(), "Warning: " + c.message + "\n");
    }
    // The default constructor call accepts the cycle, so the query must detect it by itself
    // instead of following the links without end.
    const CalibrationHandler cycle(cases[0].data);
    CameraBoardSocket origin = S::AUTO;
    EXPECT_EQ(errorOf([&] { cycle.getExtrinsicsToOrigin(S::CAM_A, false, origin); }),
              "Cyclic extrinsics detected in device calibration data.");
    EXPECT_FALSE(cycle.validateCameraArray());
    EXPECT_EQ(errorOf([&] { CalibrationHandler(cases[1].data).getExtrinsicsToOrigin(S::CAM_B, false, origin); }),
              "Invalid camera link detected.");

    // A link without rotation fails wherever it is built into a transform.
    auto noRotation = withLinks({{S::CAM_B, S::CAM_C}, {S::CAM_C, S::AUTO}});
    // The graph B to C to origin stays valid; the missing matrix matters when the transform is
    // built, not when the handler is constructed.
    noRotation.cameraData[S::CAM_B].extrinsics.rotationMatrix.clear();
    EXPECT_NE(errorOf([&] {
                  CalibrationHandler(noRotation).getCameraExtrinsics(S::CAM_B, S::CAM_C);
              }).find("rotation matrix is not available"),
              std::string::npos);
}

TEST(CalibrationExtrinsics, RefusedLinkLeavesTheRecordUnchanged) {
    auto h = threeCameras();
    const auto before = h.getEepromData();
    // CAM_A -> CAM_B would close CAM_B -> CAM_C -> CAM_A.
    EXPECT_EQ(errorOf([&] {
                  h.setCameraExtrinsics(S::CAM_A, S::CAM_B, I3, {1, 0, 0});
              }),
              "Extrinsic cycle detected: CAM_A \u2192 CAM_B");
    // AUTO shows that the refused target was taken back, so CAM_A is still the origin.
    EXPECT_EQ(h.getEepromData().cameraData.at(S::CAM_A).extrinsics.toCameraSocket, S::AUTO);
    EXPECT_NO_THROW(h.validateCalibrationHandler(true));

    // A new camera that would close a cycle is not left behind either.
    CalibrationHandler g;
    g.setCameraExtrinsics(S::CAM_B, S::CAM_E, I3, {1, 0, 0});  // dangling for now: accepted
    // E to B would complete the loop B to E to B. The count of 0 afterwards shows that the new
    // entry for E was removed along with the link.
    EXPECT_THROW(g.setCameraExtrinsics(S::CAM_E, S::CAM_B, I3, {1, 0, 0}), std::runtime_error);
    EXPECT_EQ(g.getEepromData().cameraData.count(S::CAM_E), 0u);

    EXPECT_EQ(errorOf([&] {
                  h.setCameraExtrinsics(S::CAM_A, S::CAM_D, {{1, 0}, {0, 1}}, {1, 0, 0});
              }),
              "Rotation Matrix size should always be 3x3 ");
    EXPECT_EQ(errorOf([&] {
                  h.setCameraExtrinsics(S::CAM_A, S::CAM_D, I3, {1, 0});
              }),
              "Translation vector size should always be 3x1");
    // The two size errors name CAM_D as a target, and neither call may add an entry.
    EXPECT_EQ(h.getEepromData().cameraData.size(), before.cameraData.size());

    EXPECT_EQ(errorOf([&] {
                  // An update changes a link that already exists and keeps its target: CAM_A has
                  // none, and CAM_B points to CAM_C rather than CAM_A.
                  h.updateCameraExtrinsics(S::CAM_A, S::CAM_B, I3, {1, 0, 0});
              }),
              "Cannot overwrite extrinsics for source camera socket CAM_A because toCameraSocket is AUTO and there is "
              "no existing link to update.");
    EXPECT_NE(errorOf([&] {
                  h.updateCameraExtrinsics(S::CAM_B, S::CAM_A, I3, {1, 0, 0});
              }).find("has different toCameraSocket CAM_C"),
              std::string::npos);
    h.updateCameraExtrinsics(S::CAM_B, S::CAM_C, I3, {-8, 0, 0});
    const auto updated = h.getEepromData().cameraData.at(S::CAM_B).extrinsics;
    EXPECT_EQ(updated.translation.x, -8.0f);
    // The update passed no design translation, so the old one stays at -7.5 while the measured one
    // becomes -8.
    EXPECT_EQ(updated.specTranslation.x, -7.5f);
}

TEST(CalibrationStereo, RectificationAgreesWithOpenCv) {
    // A stereo pair with distortion; rectification from OpenCV on the handler's own queries.
    CalibrationHandler h;
    // The two cameras differ slightly in focal length and centre, so a mix-up of left and right
    // would change the result.
    const Matrix kl = K(802.5f, 801.0f, 641.2f, 398.7f), kr = K(799.0f, 800.5f, 637.9f, 401.3f);
    h.setCameraIntrinsics(S::CAM_B, kl, 1280, 800);
    h.setCameraIntrinsics(S::CAM_C, kr, 1280, 800);
    h.setDistortionCoefficients(S::CAM_B, {-0.05f, 0.01f, 0.001f, -0.0005f, 0.0f});
    h.setDistortionCoefficients(S::CAM_C, {-0.04f, 0.02f, -0.001f, 0.0002f, 0.0f});
    h.setCameraExtrinsics(S::CAM_B, S::CAM_C, mul(rotY(0.8f), rotX(-0.5f)), {-7.5f, 0.05f, 0.1f});

    // Values widen to double because at<double> requires an element type of CV_64F.
    auto toMat = [](const Matrix& m) {
        cv::Mat out(static_cast<int>(m.size()), static_cast<int>(m[0].size()), CV_64F);
        for (int i = 0; i < out.rows; ++i)
            for (int j = 0; j < out.cols; ++j) out.at<double>(i, j) = m[i][j];
        return out;
    };
    auto distortion = [&](S s) {
        const auto d = h.getDistortionCoefficients(s);
        // The final true makes cv::Mat copy the values. Without it the matrix would point into the
        // temporary vector, which is destroyed at the end of this statement.
        return cv::Mat(std::vector<double>(d.begin(), d.end()), true);
    };
    // The 4x4 transform is cut up below: Rect(0, 0, 3, 3) is the rotation block and Rect(3, 0, 1,
    // 3) the translation column, since Rect takes x, y, width and height.
    const auto extrinsics = toMat(h.getCameraExtrinsics(S::CAM_B, S::CAM_C));
    cv::Mat r1, r2, p1, p2, q;
    cv::stereoRectify(toMat(h.getCameraIntrinsics(S::CAM_B)), distortion(S::CAM_B),
                      toMat(h.getCameraIntrinsics(S::CAM_C)), distortion(S::CAM_C), cv::Size(1280, 800),
                      extrinsics(cv::Rect(0, 0, 3, 3)), extrinsics(cv::Rect(3, 0, 1, 3)), r1, r2, p1, p2, q);
    // Copies a fixed 3x3 block of doubles, which fits the rotations r1 and r2.
    auto toMatrix = [](const cv::Mat& m) {
        Matrix out(3, std::vector<float>(3));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) out[i][j] = static_cast<float>(m.at<double>(i, j));
        return out;
    };
    h.setStereoLeft(S::CAM_B, toMatrix(r1));
    h.setStereoRight(S::CAM_C, toMatrix(r2));

    // The stored rotations bring both optical frames onto one rectified frame: R2 * R * R1^T = I.
    const auto rel = h.getCameraRotationMatrix(S::CAM_B, S::CAM_C);
    // Transposes r1 by hand. r1 takes the left frame to the rectified one, and r2 after rel must
    // do the same, so r2 * rel equals r1 and multiplying by r1 transposed gives the identity.
    const auto r1t = Matrix{{toMatrix(r1)[0][0], toMatrix(r1)[1][0], toMatrix(r1)[2][0]},
                            {toMatrix(r1)[0][1], toMatrix(r1)[1][1], toMatrix(r1)[2][1]},
                            {toMatrix(r1)[0][2], toMatrix(r1)[1][2], toMatrix(r1)[2][2]}};
    expectNear(mul(h.getStereoRightRectificationRotation(), mul(rel, r1t)), I3, 1e-5f);
    // The rectified baseline lies along x with the handler's baseline length.
    const auto t = h.getCameraTranslationVector(S::CAM_B, S::CAM_C, false);
    const float baseline = h.getBaselineDistance(S::CAM_B, S::CAM_C, false);
    // OpenCV stores focal length times baseline in P2(0, 3), so dividing by the focal length gives
    // the baseline, up to its sign. Here it is sqrt(7.5^2 + 0.05^2 + 0.1^2), about 7.5008; the x
    // component 7.5 alone would miss the tolerance of 1e-4.
    EXPECT_NEAR(std::abs(p2.at<double>(0, 3) / p2.at<double>(0, 0)), baseline, 1e-4);
    EXPECT_NEAR(t[0], -7.5f, 1e-6f);
    EXPECT_EQ(h.getStereoLeftCameraId(), S::CAM_B);
    EXPECT_EQ(h.getStereoRightCameraId(), S::CAM_C);
    // Zero tolerance: the setter must store the matrix without changing a value.
    expectNear(h.getStereoLeftRectificationRotation(), toMatrix(r1), 0.0f);

    CalibrationHandler empty;
    EXPECT_EQ(errorOf([&] { empty.getStereoLeftRectificationRotation(); }), "Rectified Rotation Matrix Doesn't exist ");
    EXPECT_EQ(errorOf([&] {
                  empty.setStereoRight(S::CAM_C, {{1, 0, 0}});
              }),
              "Rotation Matrix size should always be 3x3 ");
}

TEST(CalibrationImu, TransformsAndParameters) {
    auto h = threeCameras();
    EXPECT_EQ(errorOf([&] { h.getImuToCameraExtrinsics(S::CAM_A); }),
              "IMU calibration data is not available on device yet.");
    // Given in centimeters, so (1, 2, 3) reads back as 0.01, 0.02 and 0.03 in meters.
    h.setImuExtrinsics(S::CAM_A, rotX(10), {1, 2, 3}, {0, 0, 0});
    const auto atA = h.getImuToCameraExtrinsics(S::CAM_A, false, LengthUnit::METER);
    EXPECT_NEAR(atA[0][3], 0.01f, 1e-7f);
    EXPECT_NEAR(atA[1][3], 0.02f, 1e-7f);
    EXPECT_NEAR(atA[2][3], 0.03f, 1e-7f);
    // IMU to A comes first, so it stands on the right. Both factors are in centimeters, and the
    // product is scaled to meters once at the end, so units never mix inside the multiplication.
    auto expectedB = mul(h.getCameraExtrinsics(S::CAM_A, S::CAM_B), rigid(rotX(10), {1, 2, 3}));
    for (int i = 0; i < 3; ++i) expectedB[i][3] *= 0.01f;
    expectNear(h.getImuToCameraExtrinsics(S::CAM_B, false, LengthUnit::METER), expectedB);
    // The two directions must be inverses of each other, also for a camera reached through the
    // chain and not linked to the IMU itself.
    expectNear(mul(h.getCameraToImuExtrinsics(S::CAM_C), h.getImuToCameraExtrinsics(S::CAM_C)), rigid(I3, {0, 0, 0}),
               1e-5f);
    EXPECT_EQ(errorOf([&] { h.getImuToCameraExtrinsics(S::CAM_E); }),
              "There is no Camera data available corresponding to the requested source cameraId");

    // A 3x3 matrix lacks the offset column b. The gyroscope case has the right four columns but
    // one row too many, so each check is reached separately.
    EXPECT_EQ(errorOf([&] { h.setAccelerometerCalibration(I3); }),
              "Accelerometer calibration must contain exactly 4 columns per row for canonical 3x4 [Q|b] matrix");
    EXPECT_EQ(errorOf([&] { h.setGyroscopeCalibration(Matrix(4, std::vector<float>(4))); }),
              "Gyroscope calibration must contain exactly 3 rows for canonical 3x4 [Q|b] matrix");
    ImuCalibrationParams params;
    params.noise.name = "bmi270";
    params.accelerometer = {{2, 0, 0, 0.1f}, {0, 2, 0, 0}, {0, 0, 2, 0}};
    // The noise values and the accelerometer matrix are valid and the gyroscope matrix is empty.
    // The call throws, yet the first two are stored and the gyroscope keeps its default, so this
    // setter is not all-or-nothing.
    params.gyroscope.clear();
    EXPECT_EQ(errorOf([&] { h.setImuParameters(params); }),
              "Gyroscope calibration must contain exactly 3 rows for canonical 3x4 [Q|b] matrix");
    EXPECT_EQ(h.getImuNoiseParameters().name, "bmi270");
    EXPECT_EQ(h.getAccelerometerCalibration(), params.accelerometer);
    EXPECT_EQ(h.getGyroscopeCalibration(), ImuCalibrationParams{}.gyroscope);
}

namespace {

// Makes the housing setter callable from the test and inherits the constructors, so edited records
// can be loaded.
struct HousingAccess : CalibrationHandler {
    using CalibrationHandler::CalibrationHandler;
    using CalibrationHandler::setHousingToHousingOriginExtrinsics;
};

}  // namespace

TEST(CalibrationHousing, DesignAndCalibratedTransforms) {
    // Takes the first model of the coordinate table, so the test names no model itself; the table
    // must not be empty.
    const std::string model = getHousingCoordinates().begin()->first;
    auto data = threeCameras().getEepromData();
    data.productName = model;
    HousingAccess h(data);
    EXPECT_EQ(errorOf([&] { h.getHousingCalibration(S::CAM_A, HousingCoordinateSystem::VESA_A); }),
              "Housing calibration data is not available on device yet.");

    // The record keeps centimeters: 10 mm is stored as 1.0.
    h.setHousingToHousingOriginExtrinsics(rotY(20), {10, 0, 0}, LengthUnit::MILLIMETER);
    EXPECT_EQ(h.getEepromData().housingExtrinsics.translation.x, 1.0f);
    auto edited = h.getEepromData();
    // The setter takes no socket, so the origin camera is written into a copy of the record. The
    // design translation of 0.5 differs from the measured 1.0, which shows below which one was
    // used.
    edited.housingExtrinsics.toCameraSocket = S::CAM_A;
    edited.housingExtrinsics.specTranslation = Point3f(0.5f, 0, 0);
    HousingAccess withOrigin(edited);

    // The origin camera against its own housing frame: the transposed rotation, no translation.
    const auto self = withOrigin.getHousingCalibration(S::CAM_A, HousingCoordinateSystem::CAM_A, true);
    // The frame's own point cancels out (P1 - P0 = 0), which leaves the rotation; rotY(-20) is the
    // transpose of rotY(20).
    auto rt = rigid(rotY(-20), {0, 0, 0});
    expectNear(self, rt, 1e-5f);

    // From design data a point x in frame H maps to R (x + P1 - P0) in the origin camera.
    const auto p0 = *getHousingPoint(model, HousingCoordinateSystem::CAM_A);
    const auto p1 = *getHousingPoint(model, HousingCoordinateSystem::VESA_A);
    // Asking for millimeters makes the translation directly comparable with the points of the
    // table.
    const auto toVesa =
        withOrigin.getHousingCalibration(S::CAM_A, HousingCoordinateSystem::VESA_A, true, LengthUnit::MILLIMETER);
    // Camera -> housing is the inverse of housing -> camera: translation -(P1 - P0) expressed in H.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(toVesa[i][3], -(p1[i] - p0[i]), 1e-3f) << i;

    // Calibrated: only the stored housing extrinsics, whatever the frame.
    const auto calibrated = withOrigin.getHousingCalibration(S::CAM_A, HousingCoordinateSystem::VESA_B, false);
    // The translation is the measured 1 cm, not the design 0.5, and the result is inverted because
    // the query goes from camera to housing.
    expectNear(calibrated, inverseRigid(rigid(rotY(20), {1, 0, 0})), 1e-5f);

    // Unknown model: the stored spec translation, frame ignored.
    edited.productName = "unknown";
    const HousingAccess unknown(edited);
    // An unknown product name has no points to look up, so the design value of 0.5 is used and
    // VESA_B has no influence.
    expectNear(unknown.getHousingCalibration(S::CAM_A, HousingCoordinateSystem::VESA_B, true),
               inverseRigid(rigid(rotY(20), {0.5f, 0, 0})), 1e-5f);
    // Through the camera chain: camera B to housing = (camera A to housing) x (B to A).
    expectNear(unknown.getHousingCalibration(S::CAM_B, HousingCoordinateSystem::VESA_B, true),
               mul(inverseRigid(rigid(rotY(20), {0.5f, 0, 0})), unknown.getCameraExtrinsics(S::CAM_B, S::CAM_A, true)),
               1e-4f);
}
