// Building and applying image transformation chains, extrinsics, and the frame mappings on top.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "tavk/common/Distortion.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/common/ImgTransformation.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

using tavk::CameraBoardSocket;
using tavk::Extrinsics;
using tavk::ImgTransformation;
using tavk::LengthUnit;
using tavk::Point2f;
using tavk::RotatedRect;

namespace {

// Runs the callable and turns its outcome into a string, so a test can compare an exception's
// message in one line. A call that returns normally gives "no error", which then fails the
// comparison with the expected message. Only types derived from std::exception are caught;
// anything else leaves this helper.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Focal length 1000 with the centre at half of 1920x1080. Pixel (u, v) therefore has the ray ((u -
// 960) / 1000, (v - 540) / 1000, 1), which the expected values further down are built on.
const ImgTransformation::Matrix3 K{{{1000, 0, 960}, {0, 1000, 540}, {0, 0, 1}}};

// Rows of a right-handed rotation about z. 90 degrees takes (1, 2, 3) to (-2, 1, 3), and 0 degrees
// gives the identity that stands for an unrotated camera in the tests below.
std::vector<std::vector<float>> rotationZ(float degrees) {
    const float a = degrees * 3.14159265f / 180.0f;
    return {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
}

// A positive angle carries the z axis towards +x: (0, 0, 1) becomes (sin a, 0, cos a).
std::vector<std::vector<float>> rotationY(float degrees) {
    const float a = degrees * 3.14159265f / 180.0f;
    return {{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}};
}

// The translation is read as centimetres. The device ID is set after construction, and extrinsics
// can only be combined when their IDs match, so the shared default "dev" puts test cameras into
// one target system.
Extrinsics onDevice(std::vector<std::vector<float>> r, tavk::Point3f t, CameraBoardSocket to, std::string id = "dev") {
    Extrinsics e(std::move(r), t, to, LengthUnit::CENTIMETER);
    e.toDeviceId = std::move(id);
    return e;
}

}  // namespace

TEST(ImgTransformationChain, FreshTransformationAndMasks) {
    ImgTransformation t(1920, 1080);
    EXPECT_TRUE(t.isValid());
    // Without intrinsics in the constructor the intrinsic matrix is the identity, not zeros.
    EXPECT_EQ(t.getMatrix(), ImgTransformation::identity());
    EXPECT_EQ(t.getIntrinsicMatrix(), ImgTransformation::identity());
    EXPECT_TRUE(t.getSrcMaskPt(1919, 1079));
    EXPECT_TRUE(t.getSrcMaskPt(1920, 1080));  // inclusive bounds
    EXPECT_FALSE(t.getSrcMaskPt(1921, 0));
    EXPECT_FALSE(ImgTransformation().isValid());
}

TEST(ImgTransformationChain, ScaleCropPaddingAndFlips) {
    EXPECT_EQ(ImgTransformation(1920, 1080).addScale(0.5f, 0.5f).getSize(),
              (std::pair<std::uint64_t, std::uint64_t>(960, 540)));
    // As a float, 0.65 is slightly less than 0.65, so 720 * 0.65f falls just under 468. Cutting
    // off the fraction would give 467; the size has to be rounded.
    EXPECT_EQ(ImgTransformation(720, 720).addScale(0.65f, 0.65f).getSize(),
              (std::pair<std::uint64_t, std::uint64_t>(468, 468)));

    ImgTransformation crop(1920, 1080);
    crop.addCrop(100, 50, 640, 480);
    EXPECT_EQ(crop.getSize(), (std::pair<std::uint64_t, std::uint64_t>(640, 480)));
    // The matrix maps source pixels to output pixels, so the crop corner (100, 50) becomes the
    // output origin.
    const auto origin = crop.transformPoint(Point2f(100, 50));
    EXPECT_FLOAT_EQ(origin.x, 0.0f);
    EXPECT_FLOAT_EQ(origin.y, 0.0f);
    ASSERT_EQ(crop.getSrcCrops().size(), 1u);
    // The crop is also kept as a rectangle in source pixels, given as left, top, right, bottom:
    // 100 + 640 = 740 and 50 + 480 = 530.
    const auto bounds = crop.getSrcCrops()[0].getOuterRect();
    EXPECT_NEAR(bounds[0], 100, 1e-3);
    EXPECT_NEAR(bounds[1], 50, 1e-3);
    EXPECT_NEAR(bounds[2], 740, 1e-3);
    EXPECT_NEAR(bounds[3], 530, 1e-3);
    EXPECT_TRUE(crop.getDstMaskPt(0, 0));
    // The output mask includes its far edge just as the source mask does, so 640 is inside and 641
    // is not.
    EXPECT_TRUE(crop.getDstMaskPt(640, 480));
    EXPECT_FALSE(crop.getDstMaskPt(641, 0));
    EXPECT_FALSE(crop.getSrcMaskPt(99, 60));

    ImgTransformation noShift(100, 100);
    // A crop at the origin shifts nothing and leaves the matrix alone, yet its rectangle must
    // still be recorded, or the source mask would not know about the 50x40 limit.
    noShift.addCrop(0, 0, 50, 40);
    EXPECT_EQ(noShift.getMatrix(), ImgTransformation::identity());
    EXPECT_EQ(noShift.getSrcCrops().size(), 1u);

    // Two overlapping crops: the mask is the intersection of their bounding boxes.
    ImgTransformation twoCrops(1000, 1000);
    // The second crop is given in the output pixels of the first, so in the source it starts at
    // 100 + 200 = 300 and covers 300 to 700. Together with 100 to 500 from the first, 300 to 500
    // remains: 550 is only in the second crop, 150 only in the first.
    twoCrops.addCrop(100, 100, 400, 400).addCrop(200, 200, 400, 400);
    EXPECT_TRUE(twoCrops.getSrcMaskPt(300, 300));
    EXPECT_TRUE(twoCrops.getSrcMaskPt(500, 500));
    EXPECT_FALSE(twoCrops.getSrcMaskPt(550, 300));
    EXPECT_FALSE(twoCrops.getSrcMaskPt(150, 150));

    // Crops without a common part give an empty mask.
    ImgTransformation disjoint(1000, 1000);
    disjoint.addSrcCrops({RotatedRect(Point2f(100, 100, false), tavk::Size2f(50, 50, false), 0),
                          RotatedRect(Point2f(800, 800, false), tavk::Size2f(50, 50, false), 0)});
    // Each tested point belongs to one of the rectangles but not the other, so a union of the
    // crops would wrongly accept both.
    EXPECT_FALSE(disjoint.getSrcMaskPt(100, 100));
    EXPECT_FALSE(disjoint.getSrcMaskPt(800, 800));

    ImgTransformation padded(100, 100);
    // The arguments run top, bottom, left, right: the width grows by 30 + 40 to 170, the height by
    // 10 + 20 to 130, and the old origin lands at (30, 10).
    padded.addPadding(10, 20, 30, 40);
    EXPECT_EQ(padded.getSize(), (std::pair<std::uint64_t, std::uint64_t>(170, 130)));
    EXPECT_FLOAT_EQ(padded.transformPoint(Point2f(0, 0)).x, 30.0f);
    EXPECT_FLOAT_EQ(padded.transformPoint(Point2f(0, 0)).y, 10.0f);
    ImgTransformation bottomRight(100, 100);
    // Padding at the bottom and right only enlarges the image. No source pixel moves, so the
    // matrix stays the identity.
    bottomRight.addPadding(0, 5, 0, 5);
    EXPECT_EQ(bottomRight.getMatrix(), ImgTransformation::identity());
    EXPECT_EQ(bottomRight.getSize(), (std::pair<std::uint64_t, std::uint64_t>(105, 105)));

    ImgTransformation flips(640, 480);
    // The flip maps x to width - x, so 40 becomes 640 - 40 = 600. It does not use width - 1.
    flips.addFlipHorizontal();
    EXPECT_FLOAT_EQ(flips.transformPoint(Point2f(40, 30)).x, 600.0f);
    // With the flip above, each direction is now applied twice and must cancel. The entries are
    // compared with a tolerance because they come out of float matrix products.
    flips.addFlipHorizontal().addFlipVertical().addFlipVertical();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(flips.getMatrix()[i][j], i == j ? 1.0f : 0.0f, 1e-6);
    EXPECT_EQ(flips.getSize(), (std::pair<std::uint64_t, std::uint64_t>(640, 480)));
}

TEST(ImgTransformationChain, RotationCentres) {
    ImgTransformation normalizedCentre(100, 50);
    // The third argument marks the centre as normalised, so (0.5, 0.5) of a 100x50 image is pixel
    // (50, 25). A positive angle turns +x towards +y: (60, 25) has offset (10, 0), which becomes
    // (0, 10) and gives (50, 35).
    normalizedCentre.addRotation(90, Point2f(0.5f, 0.5f, true));
    const auto fixed = normalizedCentre.transformPoint(Point2f(50, 25));
    EXPECT_NEAR(fixed.x, 50, 1e-4);
    EXPECT_NEAR(fixed.y, 25, 1e-4);
    const auto turned = normalizedCentre.transformPoint(Point2f(60, 25));
    EXPECT_NEAR(turned.x, 50, 1e-4);
    EXPECT_NEAR(turned.y, 35, 1e-4);

    ImgTransformation cornerCentre(100, 50);
    cornerCentre.addRotation(90, Point2f(1, 1));  // no flags: the corner values are pixels
    // If (1, 1) were read as normalised, the pivot would be the far corner (100, 50) and this
    // point would move. It stays put only when the centre is a pixel.
    const auto pivot = cornerCentre.transformPoint(Point2f(1, 1));
    EXPECT_NEAR(pivot.x, 1, 1e-5);
    EXPECT_NEAR(pivot.y, 1, 1e-5);
}

TEST(ImgTransformationChain, MappedPointsComeBack) {
    // The chain mixes a crop, a rotation, unequal scales and padding, so the inverse has to undo
    // all of them in reverse order. The sampled points include ones outside the crop, such as (0,
    // 0): mapping a point does not clip it, and the masks alone tell whether it is visible.
    ImgTransformation t(1920, 1080, K, tavk::CameraModel::Perspective, {});
    t.addCrop(200, 100, 1280, 800)
        .addRotation(17, Point2f(0.5f, 0.5f, true))
        .addScale(0.5f, 0.75f)
        .addPadding(4, 4, 8, 8);
    for (float x = 0; x < 1900; x += 211.3f) {
        for (float y = 0; y < 1060; y += 97.1f) {
            const auto back = t.invTransformPoint(t.transformPoint(Point2f(x, y)));
            EXPECT_NEAR(back.x, x, 2e-2);
            EXPECT_NEAR(back.y, y, 2e-2);
        }
    }
}

TEST(ImgTransformationChain, FieldsOfViewAndComparisons) {
    ImgTransformation t(1920, 1080, {{{960, 0, 960}, {0, 960, 540}, {0, 0, 1}}}, tavk::CameraModel::Perspective, {});
    // Half the width equals the focal length, so the angle is 2 * atan(960 / 960) = 90 degrees.
    // The diagonal is longer than the width and must give a larger angle.
    EXPECT_NEAR(t.getHFov(true), 90.0f, 1e-4);
    EXPECT_GT(t.getDFov(true), t.getHFov(true));
    // A zero dimension is reported by name instead of yielding an angle. Each call has just one
    // bad dimension, so each message is tied to its own check.
    EXPECT_EQ(errorOf([] { ImgTransformation(1920, 0).getDFov(true); }), "fovHeight is invalid. Height: 0");
    EXPECT_EQ(errorOf([] { ImgTransformation(0, 10).getDFov(true); }), "fovWidth is invalid. Width: 0");

    ImgTransformation scaled = t;
    // Scaling by 2 and then 0.5 restores the original mapping. The comparison looks at the net
    // result, not at how many operations led to it; the further halving below does change that
    // result.
    scaled.addScale(2, 2).addScale(0.5f, 0.5f);
    EXPECT_TRUE(t.isEqualTransformation(scaled));
    scaled.addScale(0.5f, 0.5f);
    EXPECT_FALSE(t.isEqualTransformation(scaled));

    // Builds cameras that differ in focal length only. The checks below pin the alignment
    // tolerance: at a focal length of 1000 a difference of 2 still passes and a difference of 3
    // does not.
    auto withFocal = [](float f) {
        return ImgTransformation(1920, 1080, {{{f, 0, 960}, {0, f, 540}, {0, 0, 1}}}, tavk::CameraModel::Perspective,
                                 {});
    };
    EXPECT_TRUE(withFocal(1000).isAlignedTo(withFocal(1002)));
    EXPECT_FALSE(withFocal(1000).isAlignedTo(withFocal(1003)));
}

TEST(ImgTransformationChain, RebaseExtrinsics) {
    ImgTransformation t(640, 480);
    const Extrinsics base = onDevice(rotationZ(90), {10, 0, 0}, CameraBoardSocket::CAM_A);
    // This must run before setExtrinsics below, since it relies on the transformation having no
    // device ID yet.
    EXPECT_EQ(errorOf([&] { t.rebaseExtrinsics(base); }),
              "ImgTransformation current extrinsics device ID cannot be empty.");

    t.setExtrinsics(onDevice(rotationZ(0), {1, 2, 3}, CameraBoardSocket::CAM_B));
    Extrinsics noDevice = base;
    noDevice.toDeviceId.clear();
    EXPECT_EQ(errorOf([&] { t.rebaseExtrinsics(noDevice); }),
              "ImgTransformation rebase extrinsics device ID cannot be empty.");
    // The refused rebase must leave the current extrinsics as they were, still targeting CAM_B.
    EXPECT_EQ(t.getExtrinsics().toCameraSocket, CameraBoardSocket::CAM_B);
    Extrinsics reflection = base;
    // This matrix is orthogonal but has determinant -1, so checking orthogonality alone would
    // accept it.
    reflection.rotationMatrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    EXPECT_EQ(errorOf([&] { t.rebaseExtrinsics(reflection); }),
              "ImgTransformation rebase extrinsics rotation matrix is invalid.");

    // Rebasing applies the current extrinsics first and the base second, and takes over the base's
    // target. In the opposite order the translation would be (1, 2, 3) + (10, 0, 0) = (11, 2, 3).
    t.rebaseExtrinsics(base);
    const auto e = t.getExtrinsics();
    EXPECT_EQ(e.toCameraSocket, CameraBoardSocket::CAM_A);
    EXPECT_EQ(e.toDeviceId, "dev");
    // B x A applied to the origin: R_b (1, 2, 3) + (10, 0, 0) = (-2 + 10, 1, 3).
    EXPECT_NEAR(e.translation.x, 8, 1e-5);
    EXPECT_NEAR(e.translation.y, 1, 1e-5);
    EXPECT_NEAR(e.translation.z, 3, 1e-5);
}

TEST(ImgTransformationMapping, RemapBetweenImagesOfOneCamera) {
    const ImgTransformation full(1920, 1080, K, tavk::CameraModel::Perspective, {});
    ImgTransformation half = full;
    half.addScale(0.5f, 0.5f);
    // The point goes back through the first image's matrix to the shared camera and forward
    // through the second's, so (100, 200) is halved to (50, 100).
    const auto p = full.remapPointTo(half, Point2f(100, 200));
    EXPECT_NEAR(p.x, 50, 1e-3);
    EXPECT_NEAR(p.y, 100, 1e-3);
    // Unflagged values like these are read as normalised, and the result is normalised too. The
    // centre stays at 0.5 whatever the image size, and both flags come back set, so the result
    // need not be interpreted again.
    const auto n = full.remapPointTo(half, Point2f(0.5f, 0.5f));
    EXPECT_NEAR(n.x, 0.5f, 1e-6);
    EXPECT_TRUE(n.normalized && n.hasNormalized);
    const auto same = full.remapPointTo(full, Point2f(0.25f, 0.5f));
    EXPECT_NEAR(same.x, 0.25f, 1e-6);
    EXPECT_NEAR(same.y, 0.5f, 1e-6);
    EXPECT_TRUE(same.normalized);
    const auto corner = full.remapPointTo(half, Point2f(1, 1));  // pixel (1, 1)
    // Halving to 0.5 shows the pixel reading; a normalised corner would have stayed at 1.
    EXPECT_NEAR(corner.x, 0.5f, 1e-5);
    // A single coordinate of 1 does not make a pixel: with 0.5 beside it the pair still counts as
    // normalised, unlike (1, 1) above.
    const auto edge = full.remapPointTo(half, Point2f(0.5f, 1));  // normalised
    EXPECT_TRUE(edge.normalized);

    // A rectangle under scaling keeps angle 0 and its width along x; a 90-degree turn swaps w and h.
    const RotatedRect rect(Point2f(400, 300, false), tavk::Size2f(200, 100, false), 0);
    const auto scaledRect = full.remapRectTo(half, rect);
    EXPECT_NEAR(scaledRect.angle, 0, 1e-4);
    EXPECT_NEAR(scaledRect.size.width, 100, 1e-3);
    EXPECT_NEAR(scaledRect.size.height, 50, 1e-3);
    ImgTransformation turned = full;
    turned.addRotation(90, Point2f(400, 300, false));
    const auto turnedRect = turned.transformRect(rect);
    EXPECT_NEAR(turnedRect.angle, 0, 1e-3);
    EXPECT_NEAR(turnedRect.size.width, 100, 1e-2);
    EXPECT_NEAR(turnedRect.size.height, 200, 1e-2);
}

TEST(ImgTransformationMapping, RemapBetweenCalibratedCamerasMatchesDirectComputation) {
    // Camera B is turned 10 degrees about y against camera A (both targeting CAM_A of "dev").
    const auto ka = K;
    const ImgTransformation::Matrix3 kb{{{800, 0, 640}, {0, 800, 400}, {0, 0, 1}}};
    ImgTransformation a(1920, 1080, ka, tavk::CameraModel::Perspective, {},
                        onDevice(rotationZ(0), {0, 0, 0}, CameraBoardSocket::CAM_A));
    const auto rb = rotationY(10);
    // The 5 cm offset is there to be ignored. A pixel without depth has only a direction, so the
    // remap can use the rotation but not the translation.
    ImgTransformation b(1280, 800, kb, tavk::CameraModel::Perspective, {},
                        onDevice(rb, {5, 0, 0}, CameraBoardSocket::CAM_A));
    // The crop shifts the output after projection, which is why the expected values subtract 40
    // and 20 from the centre of the second camera.
    b.addCrop(40, 20, 1200, 760);
    for (float u = 100; u < 1900; u += 350) {
        for (float v = 100; v < 1000; v += 250) {
            // Direct: ray of A, into B's frame with R_b^T (translation dropped), project with K_b, crop.
            const double rx = (u - 960) / 1000.0, ry = (v - 540) / 1000.0, rz = 1.0;
            // The first index runs while the second is fixed, so this multiplies by the transpose,
            // the inverse of a rotation. For the axis ray (0, 0, 1) it gives bx = -sin 10 and bz =
            // cos 10, so x = 800 * -0.1763 + 600, about 458.9.
            const double bx = rb[0][0] * rx + rb[1][0] * ry + rb[2][0] * rz;
            const double by = rb[0][1] * rx + rb[1][1] * ry + rb[2][1] * rz;
            const double bz = rb[0][2] * rx + rb[1][2] * ry + rb[2][2] * rz;
            const double x = 800 * bx / bz + 640 - 40, y = 800 * by / bz + 400 - 20;
            // Results outside the second image count as well: at u = 100 the expected x is about
            // -377, so the remap must not clamp.
            const auto p = a.remapPointTo(b, Point2f(u, v));
            EXPECT_NEAR(p.x, x, 0.05) << u << "," << v;
            EXPECT_NEAR(p.y, y, 0.05) << u << "," << v;
        }
    }
    // AUTO sockets: no rotation, only the change of intrinsics.
    const ImgTransformation autoA(1920, 1080, ka, tavk::CameraModel::Perspective, {});
    const ImgTransformation autoB(1280, 800, kb, tavk::CameraModel::Perspective, {});
    // The ray has x = (1960 - 960) / 1000 = 1, which lands at 1440. Both pixels lie beyond their
    // images, and neither is rejected.
    const auto p = autoA.remapPointTo(autoB, Point2f(1960, 540));
    EXPECT_NEAR(p.x, 800 * 1.0 + 640, 1e-2);
    EXPECT_NEAR(p.y, 400, 1e-2);
    // A 3-D point needs real extrinsics, so the fallback used for pixels does not apply and the
    // call throws.
    EXPECT_NE(errorOf([&] {
                  autoA.remap3DPointTo(autoB, {0, 0, 1});
              }).find("Cannot get extrinsics between different target coordinate systems"),
              std::string::npos);

    ImgTransformation otherDevice = b;
    // The socket still matches; a different device ID alone is enough to refuse the remap, even
    // for a plain pixel.
    otherDevice.extrinsics.toDeviceId = "other";
    EXPECT_EQ(
        errorOf([&] { a.remapPointTo(otherDevice, Point2f(10, 10)); }),
        "Cannot get extrinsics between different target coordinate systems. Source target: deviceId 'dev', socket "
        "CAM_A. Destination target: deviceId 'other', socket CAM_A.");
}

TEST(ImgTransformationMapping, ThreeDimensionalProjections) {
    ImgTransformation a(1920, 1080, K, tavk::CameraModel::Perspective, {},
                        onDevice(rotationZ(0), {0, 0, 0}, CameraBoardSocket::CAM_A));
    // A point on the optical axis lands on the principal point at any depth.
    const auto principal = a.project3DPoint({0, 0, 100});
    EXPECT_NEAR(principal.x, 960, 1e-3);
    EXPECT_NEAR(principal.y, 540, 1e-3);
    // Projection divides by z, so zero is refused along with negative depths.
    EXPECT_EQ(errorOf([&] {
                  a.project3DPoint({0, 0, 0});
              }),
              "Cannot project point with z <= 0 (point is behind or at the camera).");

    ImgTransformation b(1280, 800, {{{800, 0, 640}, {0, 800, 400}, {0, 0, 1}}}, tavk::CameraModel::Perspective, {},
                        onDevice(rotationY(5), {7.5f, 0, 0}, CameraBoardSocket::CAM_A));
    const tavk::Point3f point(20, -10, 300);
    // Both calls describe one mapping from opposite ends: the point is in the first camera's frame
    // and the pixel belongs to the second. They have to agree whichever object is asked.
    const auto to = a.project3DPointTo(b, point);
    const auto from = b.project3DPointFrom(a, point);
    EXPECT_FLOAT_EQ(to.x, from.x);
    EXPECT_FLOAT_EQ(to.y, from.y);
    const auto mm = a.getTranslationVectorTo(b, false, LengthUnit::MILLIMETER);
    const auto cm = a.getTranslationVectorTo(b, false, LengthUnit::CENTIMETER);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(mm[i], cm[i] * 10, 1e-4);

    // projectPointTo at the true depth lands where the 3-D point projects (depth in mm, point in cm).
    Point2f pixelA = a.project3DPoint(point);
    // The depth argument is in millimetres, so 300 cm is passed as 3000. Passing 300 would put the
    // point at 30 cm, and the 7.5 cm offset between the cameras would shift the pixel far too
    // much.
    const auto projected = a.projectPointTo(b, pixelA, point.z * 10);
    EXPECT_NEAR(projected.x, to.x, 0.05);
    EXPECT_NEAR(projected.y, to.y, 0.05);
    EXPECT_EQ(errorOf([&] { a.projectPointTo(b, pixelA, 0); }), "Depth must be greater than 0. Provided depth: 0");
}

TEST(ImgTransformationMapping, RaysRoundTripForEveryModel) {
    for (const auto model : {tavk::CameraModel::Perspective, tavk::CameraModel::Fisheye,
                             tavk::CameraModel::Equirectangular, tavk::CameraModel::Cylindrical}) {
        // Each model takes its own set of coefficients: five here for perspective, four for
        // fisheye. The other two run with an empty list.
        std::vector<float> coefficients;
        if (model == tavk::CameraModel::Perspective) coefficients = {-0.2f, 0.05f, 0.001f, -0.001f, 0.01f};
        if (model == tavk::CameraModel::Fisheye) coefficients = {0.05f, -0.01f, 0.002f, 0.0f};
        const ImgTransformation t(1920, 1080, K, model, coefficients);
        for (float u = 200; u < 1800; u += 400) {
            for (float v = 100; v < 1000; v += 300) {
                // pixelToRay has to undo the distortion that rayToPixel applies, so an error in
                // either one shows up here. Both are found through the namespace of their
                // arguments, as no using declaration names them.
                const auto back = rayToPixel(pixelToRay(Point2f(u, v), t), t);
                EXPECT_NEAR(back.x, u, 1e-2) << static_cast<int>(model);
                EXPECT_NEAR(back.y, v, 1e-2) << static_cast<int>(model);
            }
        }
    }
    const ImgTransformation pinhole(1920, 1080, K, tavk::CameraModel::Perspective, {});
    const auto ray = pixelToRay(Point2f(960, 540), pinhole);
    EXPECT_NEAR(ray[0], 0.0f, 1e-6);
    EXPECT_NEAR(ray[1], 0.0f, 1e-6);
    EXPECT_EQ(ray[2], 1.0f);
    // Unlike project3DPoint, this does not throw for a direction the pinhole model cannot image.
    // It returns NaN explicitly flagged as a pixel, so callers have to test for NaN.
    const auto behind = rayToPixel({0, 0, -1}, pinhole);
    EXPECT_TRUE(std::isnan(behind.x) && behind.hasNormalized && !behind.normalized);
    const ImgTransformation sphere(1920, 1080, K, tavk::CameraModel::Equirectangular, {});
    // An equirectangular image covers every direction, so straight back is valid: its longitude is
    // pi, giving 1000 * pi + 960, about 4101.6. That is outside the 1920-wide image and is still
    // returned.
    EXPECT_NEAR(rayToPixel({0, 0, -1}, sphere).x, 1000 * 3.14159265f + 960, 1e-2);
}

TEST(Extrinsics, MatricesUnitsAndComparisons) {
    Extrinsics none;
    // Default extrinsics have no rotation, so the 4x4 matrix cannot be built and the request
    // throws. The translation alone is still available, as zeros.
    EXPECT_NE(errorOf([&] { none.getTransformationMatrix(false, LengthUnit::METER); }).find("can only be obtained"),
              std::string::npos);
    EXPECT_EQ(none.getTranslationVector(false, LengthUnit::MILLIMETER), (std::vector<float>{0, 0, 0}));
    EXPECT_FALSE(none.hasValidRotationMatrix());

    const Extrinsics::Matrix4 m{{{1, 0, 0, 10}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    const Extrinsics e(m, CameraBoardSocket::CAM_A, LengthUnit::CENTIMETER);
    // The stored 10 cm is converted on reading: 0.1 m, or about 3.937 inches.
    EXPECT_FLOAT_EQ(e.getTranslationVector(false, LengthUnit::METER)[0], 0.1f);
    EXPECT_FLOAT_EQ(e.getTranslationVector(false, LengthUnit::INCH)[0], 10 * (39.3701f / 100.0f));
    // The flag selects between two stored translations. The matrix filled only the one read with
    // false, so here the entry is 0 and not 10.
    EXPECT_EQ(e.getTransformationMatrix(true, LengthUnit::CENTIMETER)[0][3], 0.0f);

    Extrinsics shaped;
    // The last row is checked closely: being off by 0.0001 in one entry is already refused.
    EXPECT_EQ(errorOf([&] {
                  shaped.setTransformationMatrix(
                      std::vector<std::vector<float>>{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1.0001f}});
              }),
              "Extrinsics transformation matrix must have last row [0 0 0 1].");
    EXPECT_EQ(
        errorOf([&] {
            shaped.setTransformationMatrix(std::vector<std::vector<float>>{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}});
        }),
        "Extrinsics transformation matrix must be 4x4.");
    // Both failed calls must leave the object untouched, so the checks have to come before any
    // assignment.
    EXPECT_TRUE(shaped.rotationMatrix.empty());
    EXPECT_EQ(errorOf([] {
                  Extrinsics({{1, 0}, {0, 1}}, {}, CameraBoardSocket::CAM_A);
              }),
              "Rotation matrix must be 3x3.");

    Extrinsics metres({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 0, 0}, CameraBoardSocket::CAM_A, LengthUnit::METER);
    Extrinsics centimetres({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {100, 0, 0}, CameraBoardSocket::CAM_A,
                           LengthUnit::CENTIMETER);
    // 1 m and 100 cm describe the same offset, so the comparison has to convert units before
    // comparing numbers.
    EXPECT_TRUE(metres.isEqualExtrinsics(centimetres, 0.01f));
    centimetres.toCameraSocket = CameraBoardSocket::AUTO;
    EXPECT_FALSE(metres.isEqualExtrinsics(centimetres, 0.01f));
    // AUTO is compatible with a concrete socket but not equal to it, and it is too vague to
    // compute a transformation. The three checks keep these answers apart.
    EXPECT_TRUE(metres.hasCompatibleCoordinateSystem(centimetres));
    EXPECT_NE(errorOf([&] { metres.getExtrinsicsTransformationTo(centimetres); }).find("socket AUTO"),
              std::string::npos);

    // Only the translation scales, 100 cm to 1000 mm; a rotation has no unit and must come through
    // exactly.
    const auto mm = centimetres.withLengthUnit(LengthUnit::MILLIMETER);
    EXPECT_FLOAT_EQ(mm.translation.x, 1000);
    EXPECT_EQ(mm.rotationMatrix, centimetres.rotationMatrix);
    Extrinsics kept = centimetres;
    kept.specTranslation = {4, 5, 6};
    kept.setTranslationVector({1, 1, 1}, LengthUnit::METER, false);
    EXPECT_EQ(kept.lengthUnit, LengthUnit::METER);
    EXPECT_FLOAT_EQ(kept.specTranslation.x, 4);

    Extrinsics nan = metres;
    // Comparisons with NaN are false, so a check that only looks for errors above a tolerance
    // would let this matrix pass.
    nan.rotationMatrix[0][0] = std::nanf("");
    EXPECT_FALSE(nan.hasValidRotationMatrix());
    Extrinsics mirror = metres;
    // Flipping one axis keeps the rows orthonormal but makes the determinant -1, a mirror and not
    // a rotation.
    mirror.rotationMatrix[2][2] = -1;
    EXPECT_FALSE(mirror.hasValidRotationMatrix());
    EXPECT_TRUE(metres.hasValidRotationMatrix());
    // Values past either end of the enum fall back to a factor of 1, so they leave lengths
    // unscaled.
    EXPECT_EQ(tavk::getLengthUnitMultiplier(static_cast<LengthUnit>(7)), 1.0f);
    EXPECT_EQ(tavk::getLengthUnitMultiplier(static_cast<LengthUnit>(-1)), 1.0f);

    // Two cameras targeting CAM_A: inverse(B) x A.
    const auto a = onDevice(rotationZ(90), {1, 0, 0}, CameraBoardSocket::CAM_A);
    const auto b = onDevice(rotationZ(0), {0, 2, 0}, CameraBoardSocket::CAM_A);
    // The first camera's translation (1, 0, 0) minus the second's (0, 2, 0) gives (1, -2, 0). The
    // second has no rotation, so the rotation part is the first one's quarter turn, whose entry
    // [1][0] is sin 90 = 1.
    const auto ab = a.getExtrinsicsTransformationTo(b);
    EXPECT_NEAR(ab[0][3], 1, 1e-6);
    EXPECT_NEAR(ab[1][3], -2, 1e-6);
    EXPECT_NEAR(ab[1][0], 1, 1e-6);
}

TEST(ImgFrameBehaviour, DefaultsStridesAndTimestamps) {
    // Taken before the frame is built, because a new frame is expected to stamp itself with the
    // current time.
    const auto before = std::chrono::steady_clock::now();
    tavk::ImgFrame frame;
    EXPECT_EQ(frame.getType(), tavk::ImgFrame::Type::NONE);
    EXPECT_EQ(frame.getStride(), 0u);
    EXPECT_EQ(frame.getBytesPerPixel(), 0.0f);
    EXPECT_EQ(frame.getSensorMode(), -1);
    EXPECT_EQ(frame.getFps(), -1.0f);
    EXPECT_GE(frame.getTimestamp(), before);

    frame.setType(tavk::ImgFrame::Type::RGB888i).setWidth(640);
    EXPECT_EQ(frame.fb.bytesPP, 3u);
    // No stride was set, so it is derived from the width: 640 pixels of 3 bytes are 1920.
    EXPECT_EQ(frame.getStride(), 1920u);

    tavk::ImgFrame nv12;
    nv12.setType(tavk::ImgFrame::Type::NV12).setSize(640, 480).setStride(640);
    // The second plane starts at 640 * 480 = 307200, so the first plane's height follows as 307200
    // / 640 = 480. getPlaneStride gives the bytes of a whole plane, not of a row.
    nv12.fb.p2Offset = 307200;
    EXPECT_EQ(nv12.getPlaneHeight(), 480u);
    EXPECT_EQ(nv12.getPlaneStride(0), 307200u);
    // With no offset for the second plane, the plane size falls back to stride times height and
    // comes out the same.
    nv12.fb.p2Offset = 0;
    EXPECT_EQ(nv12.getPlaneStride(0), 640u * 480u);

    // The odd value exposes the rounding: half of 10001 microseconds is cut to 5000, so MIDDLE
    // goes back exactly 5,000,000 ns. START goes back the full 10,001,000 ns.
    frame.cam.exposureTimeUs = 10001;
    frame.ts = {100, 0};
    using std::chrono::nanoseconds;
    EXPECT_EQ(frame.getTimestamp(tavk::CameraExposureOffset::START).time_since_epoch(),
              nanoseconds(100'000'000'000 - 10'001'000));
    EXPECT_EQ(frame.getTimestamp(tavk::CameraExposureOffset::MIDDLE).time_since_epoch(),
              nanoseconds(100'000'000'000 - 5'000'000));
    // Only the steady timestamp was set. An unset system time stays empty and is not turned into a
    // time before the epoch.
    EXPECT_FALSE(frame.getTimestampSystem(tavk::CameraExposureOffset::START).has_value());
    EXPECT_EQ(tavk::ImgFrame::typeFromString("NV21"), tavk::ImgFrame::Type::NV21);
    EXPECT_EQ(tavk::ImgFrame::typeToBpp(static_cast<tavk::ImgFrame::Type>(40)), 0.0f);
}

TEST(ImgFrameBehaviour, MappingCopyingAndErrors) {
    tavk::ImgFrame frame;
    frame.setSourceSize(1920, 1080);
    EXPECT_FALSE(frame.validateTransformations());
    // The transformation is invalid here too, so this message shows that the point's form is
    // checked first. The pixel point below gets past that check and reaches the second error.
    EXPECT_EQ(errorOf([&] { frame.remapPointFromSource(Point2f(0.5f, 0.5f)); }), "Point must be denormalized");
    EXPECT_EQ(errorOf([&] { frame.remapPointFromSource(Point2f(10, 10)); }), "ImgTransformation is not valid");
    frame.setSize(1920, 1080);
    EXPECT_TRUE(frame.validateTransformations());
    frame.getTransformation().addCrop(960, 0, 960, 540);
    // Cropping the transformation does not go through the frame, so the frame's own size is set to
    // match it.
    frame.setSize(960, 540);
    const auto p = frame.remapPointFromSource(Point2f(1, 0));  // pixel (1, 0)
    // 1 - 960 = -959: a source point left of the crop gets a negative position and is not clamped.
    EXPECT_FLOAT_EQ(p.x, -959.0f);

    // In pixels the rectangle starts at 0.5 * 1920 = 960, which is the crop's left edge, so x
    // becomes 0. Its width of 0.25 * 1920 = 480 is half of the 960-wide crop, hence 0.5.
    const auto r = frame.remapRectFromSource(tavk::Rect(0.5f, 0.0f, 0.25f, 0.5f));
    EXPECT_TRUE(r.normalized);
    EXPECT_NEAR(r.x, 0.0f, 1e-6);
    EXPECT_NEAR(r.width, 0.5f, 1e-6);
    const auto back = frame.remapRectToSource(tavk::Rect(0, 0, 480, 270));
    EXPECT_FLOAT_EQ(back.x, 960);
    EXPECT_FLOAT_EQ(back.width, 480);

    // Both frames keep the default instance number, so only the differing source sizes can reveal
    // that their pixels are not comparable.
    tavk::ImgFrame other;
    other.setSourceSize(1280, 720);
    EXPECT_EQ(errorOf([&] { tavk::ImgFrame::remapRectBetweenFrames(tavk::Rect(0, 0, 10, 10), frame, other); }),
              "Frames have the same instance numbers, but different source dimensions and/or FOVs.");
    EXPECT_EQ(errorOf([&] { frame.setMetadata(std::shared_ptr<const tavk::ImgFrame>()); }), "Source frame is null");

    frame.setData(std::vector<std::uint8_t>{1, 2, 3});
    frame.setSequenceNum(4);
    const auto copy = frame.clone();
    // The clone must own a separate buffer with equal bytes, so that writing to one frame cannot
    // change the other. The sequence number and the transformation are carried along.
    EXPECT_NE(copy->data, frame.data);
    EXPECT_TRUE(std::dynamic_pointer_cast<tavk::VectorMemory>(copy->data));
    EXPECT_EQ(std::vector<std::uint8_t>(copy->getData().begin(), copy->getData().end()),
              (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(copy->getSequenceNum(), 4);
    EXPECT_TRUE(copy->getTransformation().isEqualTransformation(frame.getTransformation()));
}
