// The planar projection: a rendered floor seen by calibrated cameras, reconstructed in the
// computed view; the view's size rules, the configuration and preparation refusals, the range
// limit and the check of later groups.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "imageproc/stitching/PlanarStitcher.hpp"
#include "support/ErrorText.hpp"
#include "support/StitchingScenes.hpp"

using namespace tavk;
using tavk::test::errorOf;
using tavk::utilities::PlanarStitcher;
using testsupport::pinholeTransformation;
using testsupport::yawPitch;

namespace {

// Stands in for a number that is neither positive nor negative, so the checks must ask for
// "greater than zero" instead of refusing "zero or less".
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Plane point and normal are both (0, 1, 0), so the normal points down, away from the cameras. The
// plane is in metres while the inputs are in centimetres: the floor lies at y = 100 in camera
// units.
PlanarStitcher::Config floorConfig() {
    PlanarStitcher::Config config;
    // The floor 1 m below the origin camera, whose y axis points down.
    config.plane = StitchingProperties::Plane{Point3f(0, 1, 0), Point3f(0, 1, 0), LengthUnit::METER};
    return config;
}

// Two cameras 60 cm apart, looking down at the floor.
std::vector<ImgTransformation> floorCameras(std::vector<float> distortion = {}) {
    // Both cameras pitch 55 degrees down and turn 8 degrees apart from straight ahead, so their
    // footprints on the floor overlap. Both have the same origin socket, which prepare() demands.
    std::vector<ImgTransformation> inputs{pinholeTransformation(320, 240, 250, yawPitch(-8, 55), {-30, 0, 0}),
                                          pinholeTransformation(320, 240, 250, yawPitch(8, 55), {30, 0, 0})};
    for (auto& t : inputs) t.setDistortionCoefficients(distortion);
    return inputs;
}

// Images keep the order of the inputs, as compose() pairs them by index.
std::vector<cv::Mat> render(const testsupport::FloorScene& floor, const std::vector<ImgTransformation>& inputs) {
    std::vector<cv::Mat> images;
    for (const auto& t : inputs) images.push_back(floor.render(t));
    return images;
}

// Renders the floor as an ideal camera with the view's intrinsics and pose would see it, without
// any stitching. The inverse of k turns pixels into rays. The pose's position is passed on
// unconverted, so the view must be in centimetres like the scene.
cv::Mat expectedView(const testsupport::FloorScene& floor, const StitchingProperties::VirtualCamera& view) {
    cv::Matx33d k, r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            k(i, j) = view.intrinsics[i][j];
            r(i, j) = view.pose[i][j];
        }
    return floor.renderThrough(k.inv(), r, cv::Vec3d(view.pose[0][3], view.pose[1][3], view.pose[2][3]),
                               static_cast<int>(view.width), static_cast<int>(view.height));
}

// Canvas pixels that no input reached stay black, so any grey above zero counts as covered. Two
// rounds of the default 3x3 erosion then take two pixels off each edge.
cv::Mat covered(const cv::Mat& image) {
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    cv::Mat mask = grey > 0;
    cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);  // borders are half-covered
    return mask;
}

}  // namespace

// The floor comes back in the computed view, with and without lens distortion; seams and gains
// fixed by the first frame serve later frames with other content.
TEST(PlanarStitcher, ReconstructsTheRenderedFloor) {
    const testsupport::FloorScene floor;
    for (const auto& distortion : {std::vector<float>{}, std::vector<float>{-0.25f, 0.06f, 0.001f, -0.001f}}) {
        SCOPED_TRACE(distortion.size());
        const auto inputs = floorCameras(distortion);
        PlanarStitcher stitcher;
        stitcher.setConfig(floorConfig());
        stitcher.prepare(inputs);
        ASSERT_EQ(stitcher.getSources().size(), 2u);
        EXPECT_EQ(stitcher.getOrigin(), CameraBoardSocket::CAM_A);
        const auto& view = stitcher.getResolvedView();
        // The first compose() after prepare() also fixes the seams and gains, so this frame has to
        // come before the second one below.
        const cv::Mat result = stitcher.compose(render(floor, inputs));
        ASSERT_EQ(result.size(), cv::Size(static_cast<int>(view.width), static_cast<int>(view.height)));
        const cv::Mat mask = covered(result);
        // The comparison is made only inside the mask, so a nearly empty result could still score
        // well. Demanding over a third of the canvas rules that out.
        EXPECT_GT(cv::countNonZero(mask), result.total() / 3);
        EXPECT_GT(testsupport::maskedPsnr(result, expectedView(floor, view), mask), 30.0);

        // A second frame with another floor texture, composed with the fixed seams and gains.
        testsupport::FloorScene other;
        other.texture = testsupport::stitchTexture(1000, 1000, 99);
        const cv::Mat second = stitcher.compose(render(other, inputs));
        EXPECT_GT(testsupport::maskedPsnr(second, expectedView(other, view), covered(second)), 30.0);
    }
}

TEST(PlanarStitcher, ComputedViewSize) {
    const auto inputs = floorCameras();
    PlanarStitcher stitcher;
    stitcher.setConfig(floorConfig());
    stitcher.prepare(inputs);
    // A copy, because the stitcher is configured and prepared again below while this first view is
    // still needed for comparison.
    const auto view = stitcher.getResolvedView();
    EXPECT_EQ(std::max(view.width, view.height), 320u);  // the largest input dimension
    EXPECT_GE(std::min(view.width, view.height), 16u);
    // The footprint's right-left extent fills the width exactly.
    EXPECT_NEAR(view.intrinsics[0][0], std::max(view.width, view.height), 1.5);
    // Pixel centres lie at whole numbers, so the middle of 320 columns is 159.5 and not 160.
    EXPECT_FLOAT_EQ(view.intrinsics[0][2], (view.width - 1) * 0.5f);
    // Looking straight down at the floor from above it.
    EXPECT_NEAR(view.pose[1][2], 1.0f, 1e-5f);
    // Y points down and the floor is at y = 100, so a smaller y means the view stands above it.
    EXPECT_LT(view.pose[1][3], 100.0f);
    EXPECT_EQ(view.unit, LengthUnit::CENTIMETER);

    auto limited = floorConfig();
    // Only the width is made tight. The computed view has to shrink to fit, yet its height may not
    // fall below the 16 pixel minimum.
    limited.maxViewWidth = 100;
    limited.maxViewHeight = 1920;
    stitcher.setConfig(limited);
    stitcher.prepare(inputs);
    EXPECT_LE(stitcher.getResolvedView().width, 100u);
    EXPECT_GE(stitcher.getResolvedView().height, 16u);

    // A configured view is used as given, in any unit.
    auto fixed = floorConfig();
    StitchingProperties::VirtualCamera camera = view;
    // Centimetres to metres, for the position column alone; the rotation has no unit. The camera
    // stays where it was, which the size and image checks below rely on.
    for (int r = 0; r < 3; ++r) camera.pose[r][3] /= 100.0f;
    camera.unit = LengthUnit::METER;
    fixed.view = camera;
    stitcher.setConfig(fixed);
    stitcher.prepare(inputs);
    EXPECT_EQ(stitcher.getResolvedView().width, view.width);
    const testsupport::FloorScene floor;
    const cv::Mat result = stitcher.compose(render(floor, inputs));
    // Compared against the centimetre copy of the view, as expectedView() does not convert units.
    // Only a stitcher that converts the metres itself can match it.
    EXPECT_GT(testsupport::maskedPsnr(result, expectedView(floor, view), covered(result)), 30.0);
}

TEST(PlanarStitcher, RefusedConfigurations) {
    using Edit = std::function<void(PlanarStitcher::Config&)>;
    // Both focal lengths get the same value and the pose keeps its default, so size and focal are
    // the only things a case can break.
    auto view = [](std::uint32_t w, std::uint32_t h, float f) {
        StitchingProperties::VirtualCamera v;
        v.width = w;
        v.height = h;
        v.intrinsics[0][0] = v.intrinsics[1][1] = f;
        return v;
    };
    struct Case {
        Edit edit;
        std::string message;
    };
    // The two huge sizes fit in 32 unsigned bits but not in an int: 4294967295 would turn into -1
    // and 3000000000 into -1294967296, so they must be refused before any cast. A side of 15 is
    // one below the smallest allowed view.
    const std::vector<Case> cases{
        {[](auto& c) { c.plane.reset(); }, "Stitching in PLANAR_PROJECTION mode needs a plane, set it with setPlane()"},
        {[](auto& c) { c.plane->normal = Point3f(0, 0, 0); }, "The plane normal must not be a zero vector"},
        {[](auto& c) { c.plane->normal = Point3f(NaN, 1, 0); }, "The plane normal must not be a zero vector"},
        {[](auto& c) { c.maxViewWidth = 0; }, "The maximum view size must not be empty, got 0x1920 pixels"},
        {[](auto& c) { c.maxViewHeight = 4294967295u; },
         "The maximum view size must fit in a signed integer, got 1920x4294967295 pixels"},
        {[](auto& c) { c.maxRange = 0; }, "The maximum range must be positive, got 0"},
        {[](auto& c) { c.maxRange = NaN; }, "The maximum range must be positive, got nan"},
        {[](auto& c) { c.minIncidenceAngle = 90; }, "The minimum incidence angle must be within [0, 90) degrees, got 90"},
        {[](auto& c) { c.minIncidenceAngle = -1; }, "The minimum incidence angle must be within [0, 90) degrees, got -1"},
        {[&](auto& c) { c.view = view(15, 20, 100); }, "The view is 15x20 pixels, which is too small"},
        {[&](auto& c) { c.view = view(3000000000u, 20, 100); },
         "The view must fit in a signed integer, got 3000000000x20 pixels"},
        {[&](auto& c) { c.view = view(64, 64, 0); }, "The view needs a positive focal length"},
        {[&](auto& c) { c.view = view(64, 64, NaN); }, "The view needs a positive focal length"},
    };
    PlanarStitcher stitcher;
    auto kept = floorConfig();
    // A marker value that no case sets. Finding it again after the loop shows that a refused
    // configuration leaves the former one in place.
    kept.maxRange = 321;
    stitcher.setConfig(kept);
    for (const auto& c : cases) {
        auto config = floorConfig();
        c.edit(config);
        EXPECT_EQ(errorOf([&] { stitcher.setConfig(config); }), c.message);
    }
    EXPECT_FLOAT_EQ(stitcher.getConfig().maxRange, 321.0f);
    auto flat = floorConfig();
    // Zero is the allowed end of the angle range, while 90 is not. errorOf() answers "no error"
    // when nothing was thrown.
    flat.minIncidenceAngle = 0;
    EXPECT_EQ(errorOf([&] { stitcher.setConfig(flat); }), "no error");
}

TEST(PlanarStitcher, RefusedPreparations) {
    using Edit = std::function<void(std::vector<ImgTransformation>&)>;
    struct Case {
        Edit edit;
        std::string message;
    };
    // With the floor at y = 100, a camera at y = 150 is below it and one at y = 100 lies on it. A
    // pitch of -60 looks up: half the image height spans atan(120 / 250), about 26 degrees, so
    // even the lowest border rays still rise and miss the floor.
    const std::vector<Case> cases{
        {[](auto& in) { in.clear(); }, "Stitching in PLANAR_PROJECTION mode needs at least one input"},
        {[](auto& in) { in[1] = ImgTransformation(); }, "Input 1 carries no valid transformation"},
        {[](auto& in) { in[0].extrinsics.toCameraSocket = CameraBoardSocket::AUTO; },
         "Stitching in PLANAR_PROJECTION mode needs calibrated inputs with a known origin camera socket, but input 0 "
         "has no origin"},
        {[](auto& in) { in[1].extrinsics.toCameraSocket = CameraBoardSocket::CAM_B; },
         "Stitching in PLANAR_PROJECTION mode needs all inputs expressed relative to the same origin camera socket, but "
         "input 0 uses CAM_A and input 1 uses CAM_B"},
        {[](auto& in) { in[1].extrinsics.translation = Point3f(30, 150, 0); },
         "The input camera centers lie on opposite sides of the plane (inputs 0 and 1)"},
        {[](auto& in) { in[1].extrinsics.translation = Point3f(30, 100, 0); },
         "Input 1 camera center lies on the plane, so the plane cannot be projected onto"},
        {[](auto& in) { in[1] = pinholeTransformation(320, 240, 250, yawPitch(0, -60), {30, 0, 0}); },
         "Input 1 has no forward-facing border rays that intersect the plane; check that the camera faces the plane"},
    };
    for (const auto& c : cases) {
        auto inputs = floorCameras();
        c.edit(inputs);
        // A new stitcher each time, so isPrepared() can only reflect the preparation that just
        // failed.
        PlanarStitcher stitcher;
        stitcher.setConfig(floorConfig());
        EXPECT_EQ(errorOf([&] { stitcher.prepare(inputs); }), c.message);
        EXPECT_FALSE(stitcher.isPrepared());
    }

    // An input facing away is refused even with a configured view.
    PlanarStitcher stitcher;
    stitcher.setConfig(floorConfig());
    // This run only supplies a usable view for the fixed configuration, so the failure below must
    // come from the input and not from the view.
    stitcher.prepare(floorCameras());
    auto fixed = floorConfig();
    fixed.view = stitcher.getResolvedView();
    stitcher.setConfig(fixed);
    auto away = floorCameras();
    away[0] = pinholeTransformation(320, 240, 250, yawPitch(0, -60), {-30, 0, 0});
    EXPECT_EQ(errorOf([&] { stitcher.prepare(away); }),
              "Input 0 has no forward-facing border rays that intersect the plane; check that the camera faces the plane");

    // Within range of nothing.
    auto near = floorConfig();
    // The limit is in centimetres, and the floor is 100 below the cameras. Their rays do meet the
    // plane, so the facing check passes and the range leaves no input over.
    near.maxRange = 50;
    stitcher.setConfig(near);
    EXPECT_EQ(errorOf([&] { stitcher.prepare(floorCameras()); }),
              "None of the 2 inputs sees the plane, check the plane definition, the extrinsics of the inputs and the "
              "range and incidence limits");
}

// A camera 10 m above the floor contributes nothing within a 5 m range: it stays in the group's
// count, but its image is not looked at.
TEST(PlanarStitcher, InputBeyondRangeContributesNothing) {
    auto inputs = floorCameras();
    // At y = -900 this camera is 1000 above the floor and looks straight down, twice as far as the
    // limit of 500 set below.
    inputs.push_back(pinholeTransformation(320, 240, 250, yawPitch(0, 90), {0, -900, 100}));
    auto config = floorConfig();
    config.maxRange = 500;
    PlanarStitcher stitcher;
    stitcher.setConfig(config);
    stitcher.prepare(inputs);
    // Sources hold only the inputs that contribute, so their positions need not equal input
    // numbers; inputIndex leads back to the group.
    ASSERT_EQ(stitcher.getSources().size(), 2u);
    EXPECT_EQ(stitcher.getSources()[1].inputIndex, 1u);
    const testsupport::FloorScene floor;
    auto images = render(floor, floorCameras());
    // Images are counted against all three inputs, not against the two sources, so callers never
    // have to know which inputs were dropped.
    EXPECT_EQ(errorOf([&] { stitcher.compose(images); }), "Expected 3 images, got 2");
    // An empty image satisfies the count. It has no 320x240 size, so the size check may only look
    // at images of contributing inputs.
    images.emplace_back();
    const auto& view = stitcher.getResolvedView();
    EXPECT_EQ(stitcher.compose(images).size(), cv::Size(static_cast<int>(view.width), static_cast<int>(view.height)));
}

TEST(PlanarStitcher, LaterGroupsMustMatch) {
    PlanarStitcher stitcher;
    stitcher.setConfig(floorConfig());
    // Validation and the origin need a prepared state, and asking too early is an error rather
    // than a default answer.
    EXPECT_EQ(errorOf([&] { stitcher.validateTransformations(floorCameras()); }),
              "The planar projection was not prepared yet");
    EXPECT_EQ(errorOf([&] { stitcher.getOrigin(); }), "The planar projection was not prepared yet");
    stitcher.prepare(floorCameras());
    stitcher.validateTransformations(floorCameras());

    auto changed = floorCameras();
    // One centimetre is enough to refuse the group. Unlike in a rotation-only panorama, the
    // position decides where a pixel lands on the floor.
    changed[1].extrinsics.translation = Point3f(31, 0, 0);
    EXPECT_EQ(errorOf([&] { stitcher.validateTransformations(changed); }),
              "Input 1 transformation changed after the planar projection was prepared");
    auto moved = floorCameras();
    // The socket changes for both inputs, so the group agrees with itself and only the comparison
    // with the prepared origin can refuse it. The origin is reported ahead of the changed
    // transformations.
    for (auto& t : moved) t.extrinsics.toCameraSocket = CameraBoardSocket::CAM_C;
    EXPECT_EQ(errorOf([&] { stitcher.validateTransformations(moved); }),
              "The planar projection was prepared relative to origin CAM_A, but the current group uses CAM_C");
    auto fewer = floorCameras();
    fewer.pop_back();
    EXPECT_EQ(errorOf([&] { stitcher.validateTransformations(fewer); }),
              "The planar projection was prepared for 2 inputs, but the current group has 1");

    // A frame of another size is refused, never read through the cached maps.
    const testsupport::FloorScene floor;
    auto images = render(floor, floorCameras());
    // The image is resized while the transformations stay the same, so validateTransformations()
    // could not notice it and compose() has to compare the sizes itself.
    cv::resize(images[1], images[1], cv::Size(160, 120));
    EXPECT_EQ(errorOf([&] { stitcher.compose(images); }), "Input 1 changed its size from 320x240 to 160x120");
}
