// The fixed panorama compositor: its scales, the direct and blended compositions and their
// source masks, and the inputs it refuses before warping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "imageproc/stitching/FixedPanoramaCompositor.hpp"
#include "support/ErrorText.hpp"
#include "support/StitchingScenes.hpp"

using tavk::CameraModel;
using tavk::test::errorOf;
using tavk::utilities::FixedPanoramaCompositor;
using Composition = FixedPanoramaCompositor::Composition;

namespace {

// The focal length is in pixels of an image of the given size, and the principal point is the
// centre of the pixel grid, so 200x150 gives (99.5, 74.5). A test that passes another size moves
// the centre with it.
cv::detail::CameraParams camera(double focal, double yawDeg, cv::Size size) {
    cv::detail::CameraParams c;
    c.focal = focal;
    c.ppx = (size.width - 1) * 0.5;
    c.ppy = (size.height - 1) * 0.5;
    // The rotation is stored as 32-bit floats, and RefusedInputs depends on that when it
    // overwrites an element through at<float>.
    cv::Mat(testsupport::yawPitch(yawDeg, 0)).convertTo(c.R, CV_32F);
    return c;
}

// Returns a compositor that is configured but not prepared, so each test still has to call prepare
// before it can compose. The default of -1 megapixels leaves the inputs at full size.
std::unique_ptr<FixedPanoramaCompositor> compositorWith(Composition composition,
                                                        CameraModel model = CameraModel::Equirectangular,
                                                        double composeMegapixels = -1.0) {
    FixedPanoramaCompositor::Config config;
    config.composition = composition;
    config.cameraModel = model;
    config.composeMegapixels = composeMegapixels;
    auto compositor = std::make_unique<FixedPanoramaCompositor>();
    compositor->setConfig(config);
    return compositor;
}

// Two flat-coloured views 30 degrees apart whose 60-degree fields overlap in a band.
struct Pair {
    // Must stay declared before the cameras, whose initialiser reads it, and must match the
    // 200x150 images. With a focal length of 173 a view spans 2*atan(100/173), about 60 degrees,
    // so at yaw -15 and 15 the views cover -45..15 and -15..45 and share the middle 30 degrees.
    cv::Size size{200, 150};
    std::vector<cv::Mat> images{cv::Mat(150, 200, CV_8UC3, cv::Scalar(40, 80, 120)),
                                cv::Mat(150, 200, CV_8UC3, cv::Scalar(200, 160, 20))};
    std::vector<cv::detail::CameraParams> cameras{camera(173.0, -15, size), camera(173.0, 15, size)};
};

}  // namespace

TEST(FixedPanoramaCompositor, ScalesFromConfigAndCameras) {
    // 0.5 MP on a 1920x1080 first input scales every input by the same factor.
    auto compositor = compositorWith(Composition::DIRECT, CameraModel::Equirectangular, 0.5);
    std::vector<cv::Mat> images{cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(0)),
                                cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(0))};
    compositor->prepare(images, {camera(1000, -20, {1920, 1080}), camera(700, 20, {1280, 720})}, 1.0);
    // 1920x1080 is 2073600 pixels, and the root of 500000/2073600 is about 0.491. The first input
    // becomes 943x530. The second, already smaller, is not fitted to 0.5 MP by itself but takes
    // the same factor and becomes 629x354.
    const double expected = std::sqrt(0.5e6 / 2073600.0);
    EXPECT_NEAR(compositor->getComposeScale(), 0.491, 0.0005);
    EXPECT_DOUBLE_EQ(compositor->getComposeScale(), expected);
    EXPECT_EQ(compositor->getSources()[0].scaledSize, cv::Size(cvRound(1920 * expected), cvRound(1080 * expected)));
    EXPECT_EQ(compositor->getSources()[1].scaledSize, cv::Size(cvRound(1280 * expected), cvRound(720 * expected)));
    // 850 lies midway between the focal lengths 1000 and 700. The warper scale follows the compose
    // scale, giving about 417.4.
    EXPECT_DOUBLE_EQ(compositor->getWarperScale(), 850 * expected);

    struct Case {
        double composeMegapixels;
        cv::Size input;
        // The focal lengths below are given for the full-size input. The loop multiplies them by
        // this scale to imitate cameras registered on reduced images.
        double registrationScale;
        std::vector<double> focals;
        double composeScale, warperScale;
    };
    // A 320x240 input has only 76800 pixels, so reaching 0.5 MP would mean enlarging it about 2.55
    // times; the second row expects scale 1 instead. In the third row prepare receives focal
    // lengths 50, 150 and 100 with a registration scale of 0.5, and must undo that scale to arrive
    // at 200 rather than 100.
    for (const auto& c : {Case{-1.0, {320, 240}, 1.0, {700, 800, 900, 1000}, 1.0, 850},
                          Case{0.5, {320, 240}, 1.0, {700, 800, 900, 1000}, 1.0, 850},
                          Case{-1.0, {320, 240}, 0.5, {100, 300, 200}, 1.0, 200}}) {
        auto fixed = compositorWith(Composition::DIRECT, CameraModel::Cylindrical, c.composeMegapixels);
        std::vector<cv::Mat> inputs;
        std::vector<cv::detail::CameraParams> cameras;
        for (std::size_t i = 0; i < c.focals.size(); ++i) {
            inputs.emplace_back(c.input, CV_8UC3, cv::Scalar::all(9));
            cameras.push_back(camera(c.focals[i] * c.registrationScale, 10.0 * i, c.input));
        }
        fixed->prepare(inputs, cameras, c.registrationScale);
        EXPECT_DOUBLE_EQ(fixed->getComposeScale(), c.composeScale);
        EXPECT_NEAR(fixed->getWarperScale(), c.warperScale, 1e-9);
        EXPECT_EQ(fixed->getSources()[0].scaledSize, c.input);
    }
}

// Direct composition: the overlap band shows the later input, and the source masks split the
// covered canvas without overlap.
TEST(FixedPanoramaCompositor, DirectMasksPartitionTheCanvas) {
    Pair pair;
    auto compositor = compositorWith(Composition::DIRECT);
    compositor->prepare(pair.images, pair.cameras, 1.0);
    const cv::Mat panorama = compositor->compose(pair.images);
    ASSERT_EQ(panorama.size(), compositor->getCanvasSize());
    const cv::Mat m0 = compositor->getSourceMask(0), m1 = compositor->getSourceMask(1);
    EXPECT_EQ(cv::countNonZero(m0 & m1), 0);

    // The band where both inputs have pixels belongs to input 1.
    cv::Mat both = cv::Mat::zeros(panorama.size(), CV_8UC1);
    const auto& sources = compositor->getSources();
    // Clones, because plain cv::Mat copies would share one buffer and both masks would be drawn
    // into it.
    cv::Mat w0 = both.clone(), w1 = both.clone();
    // A source's corner is in the warper's coordinates, whose origin need not be the canvas's top
    // left. Subtracting the canvas corner turns it into a pixel position in the panorama.
    sources[0].warpedMask.copyTo(w0(cv::Rect(sources[0].corner - compositor->getCanvas().tl(), sources[0].warpedSize)));
    sources[1].warpedMask.copyTo(w1(cv::Rect(sources[1].corner - compositor->getCanvas().tl(), sources[1].warpedSize)));
    both = w0 & w1;
    // Without a sizeable band the next two checks would compare zero with zero and pass on views
    // that never meet.
    ASSERT_GT(cv::countNonZero(both), 1000);
    EXPECT_EQ(cv::countNonZero(m0 & both), 0);
    EXPECT_EQ(cv::countNonZero(m1 & both), cv::countNonZero(both));
    EXPECT_EQ(cv::countNonZero(m0 | m1), cv::countNonZero(w0 | w1));
    cv::Mat second, first;
    // Equal lower and upper bounds select one exact colour. This works because the inputs are flat
    // and the direct composition does not mix them. The XOR then demands that the colour and the
    // mask agree pixel for pixel, with set mask pixels at 255 as inRange writes them.
    cv::inRange(panorama, cv::Scalar(200, 160, 20), cv::Scalar(200, 160, 20), second);
    cv::inRange(panorama, cv::Scalar(40, 80, 120), cv::Scalar(40, 80, 120), first);
    EXPECT_EQ(cv::countNonZero(second ^ m1), 0);
    EXPECT_EQ(cv::countNonZero(first ^ m0), 0);
}

TEST(FixedPanoramaCompositor, BlendedMasksFollowTheSeam) {
    testsupport::SphereScene scene(120.0);
    std::vector<cv::Mat> images;
    std::vector<cv::detail::CameraParams> cameras;
    for (double yaw : {-20.0, 20.0}) {
        // Each view is rendered with the same size, focal length and yaw as the camera registered
        // for it below. At yaw -20 and 20 the 60-degree fields share about 20 degrees, which is
        // where the seam has to run.
        const auto t = testsupport::pinholeTransformation(200, 150, 173.0, testsupport::yawPitch(yaw, 0), {});
        images.push_back(scene.render(t));
        cameras.push_back(camera(173.0, yaw, {200, 150}));
    }
    auto compositor = compositorWith(Composition::BLENDED);
    compositor->prepare(images, cameras, 1.0);
    const cv::Mat panorama = compositor->compose(images);
    EXPECT_EQ(panorama.size(), compositor->getCanvasSize());
    EXPECT_EQ(panorama.type(), CV_8UC3);
    const cv::Mat m0 = compositor->getSourceMask(0), m1 = compositor->getSourceMask(1);
    // Each mask lies inside its input's warped area; together they cover the canvas's content,
    // overlapping only along the dilated seam.
    EXPECT_GT(cv::countNonZero(m0), 0);
    EXPECT_GT(cv::countNonZero(m1), 0);
    // The overlap is bounded by a share of the mask and not required to be zero as in the direct
    // composition, since the dilation lets both masks reach across the seam.
    EXPECT_LT(cv::countNonZero(m0 & m1), cv::countNonZero(m0) / 10);
    // The composite mask is kept at the size of the input's own warped image, while getSourceMask
    // answers at canvas size.
    EXPECT_EQ(compositor->getSources()[0].compositeMask.size(), compositor->getSources()[0].warpedSize);
}

// Blended frames go through working images kept from frame to frame (at full and at a reduced
// compose scale): a panorama depends on its own inputs only, and one returned is never rewritten.
TEST(FixedPanoramaCompositor, EachBlendedFrameDependsOnItsOwnInputsOnly) {
    // 0.02 MP on 200x150 inputs gives a scale of sqrt(20000/30000), about 0.816, so the second
    // pass also goes through the resizing step.
    for (const double megapixels : {-1.0, 0.02}) {
        testsupport::SphereScene scene(120.0);
        std::vector<cv::Mat> images, inverted;
        std::vector<cv::detail::CameraParams> cameras;
        for (double yaw : {-20.0, 20.0}) {
            const auto t = testsupport::pinholeTransformation(200, 150, 173.0, testsupport::yawPitch(yaw, 0), {});
            images.push_back(scene.render(t));
            inverted.push_back(cv::Scalar::all(255) - images.back());
            cameras.push_back(camera(173.0, yaw, {200, 150}));
        }
        auto compositor = compositorWith(Composition::BLENDED, CameraModel::Equirectangular, megapixels);
        compositor->prepare(images, cameras, 1.0);
        const cv::Mat first = compositor->compose(images);
        // A cv::Mat copy only shares pixels, so a deep copy is needed to notice a later compose
        // writing into the buffer behind the first panorama.
        const cv::Mat kept = first.clone();
        const cv::Mat second = compositor->compose(inverted);
        // Shows that the inverted inputs really change the result; otherwise the two comparisons
        // after it would prove nothing. The last one composes the original images again after the
        // inverted ones, so anything left over in the working images would show up.
        EXPECT_GT(cv::norm(second, first, cv::NORM_INF), 0) << megapixels;
        EXPECT_EQ(cv::norm(first, kept, cv::NORM_INF), 0) << megapixels;
        EXPECT_EQ(cv::norm(compositor->compose(images), kept, cv::NORM_INF), 0) << megapixels;
    }
}

TEST(FixedPanoramaCompositor, RefusedInputs) {
    Pair pair;
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    // Copying CameraParams clones its rotation matrix, so the NaN written below stays out of the
    // pair's own cameras, which other cases use.
    auto nanRotation = pair.cameras;
    nanRotation[1].R.at<float>(0, 0) = static_cast<float>(NaN);
    auto zeroFocal = pair.cameras;
    zeroFocal[0].focal = 0.0;
    auto withEmpty = pair.images;
    // Replaces only this vector's image header; the pair's second image is untouched.
    withEmpty[1] = cv::Mat();
    struct Case {
        std::vector<cv::Mat> images;
        std::vector<cv::detail::CameraParams> cameras;
        double scale;
        std::string message;
    };
    const std::vector<Case> cases{
        {{}, {}, 1.0, "A fixed panorama needs at least one image"},
        {pair.images, {pair.cameras[0]}, 1.0, "Got 2 panorama images but 1 registered cameras"},
        {pair.images, pair.cameras, 0.0, "The panorama registration scale must be positive, got 0"},
        {pair.images, pair.cameras, NaN, "The panorama registration scale must be positive, got nan"},
        {pair.images, pair.cameras, std::numeric_limits<double>::infinity(),
         "The panorama registration scale must be positive, got inf"},
        {pair.images, nanRotation, 1.0, "Panorama camera 1 has non-finite or degenerate parameters"},
        {pair.images, zeroFocal, 1.0, "Panorama camera 0 has non-finite or degenerate parameters"},
        {withEmpty, pair.cameras, 1.0, "Panorama input 1 is empty"},
    };
    // A new compositor for each case, so isPrepared can only reflect the refused call. The
    // messages are compared whole, which also pins the index of the offending input or camera.
    for (const auto& c : cases) {
        auto compositor = compositorWith(Composition::BLENDED);
        EXPECT_EQ(errorOf([&] { compositor->prepare(c.images, c.cameras, c.scale); }), c.message);
        EXPECT_FALSE(compositor->isPrepared()) << c.message;
    }

    // A near-degenerate registration asks for a canvas of gigabytes: refused before allocation.
    auto huge = pair.cameras;
    // On a plane at a scale of 2e5, directions 15 degrees either side of the axis land roughly 2 *
    // 2e5 * tan(15°), or 107000 pixels, apart, although the inputs are only 200x150. The pitch
    // added to the second camera stretches the canvas vertically as well.
    huge[0].focal = huge[1].focal = 2e5;
    cv::Mat(testsupport::yawPitch(15, 20)).convertTo(huge[1].R, CV_32F);
    auto planar = compositorWith(Composition::DIRECT, CameraModel::Perspective);
    const auto text = errorOf([&] { planar->prepare(pair.images, huge, 1.0); });
    // Only the fixed part of the message is matched, so the test does not depend on the figures
    // around it.
    EXPECT_NE(text.find("exceeds the limit of"), std::string::npos) << text;
}

TEST(FixedPanoramaCompositor, LaterFramesMustMatchThePreparedOnes) {
    Pair pair;
    auto compositor = compositorWith(Composition::BLENDED);
    EXPECT_EQ(errorOf([&] { compositor->compose(pair.images); }), "The fixed panorama compositor was not prepared yet");
    EXPECT_EQ(errorOf([&] { compositor->getCanvas(); }), "The fixed panorama compositor was not prepared yet");
    // Before prepare, asking for a mask gives the same message as an index past the last source
    // does afterwards, unlike compose and getCanvas, which say that the compositor is not
    // prepared.
    EXPECT_EQ(errorOf([&] { compositor->getSourceMask(0); }), "The fixed panorama source 0 is unavailable");
    compositor->prepare(pair.images, pair.cameras, 1.0);
    EXPECT_EQ(errorOf([&] { compositor->getSourceMask(2); }), "The fixed panorama source 2 is unavailable");

    auto smaller = pair.images;
    smaller[1] = cv::Mat(100, 180, CV_8UC3, cv::Scalar::all(1));
    EXPECT_EQ(errorOf([&] { compositor->compose(smaller); }), "Panorama input 1 changed its size from 200x150 to 180x100");
    EXPECT_EQ(errorOf([&] { compositor->compose({pair.images[0]}); }), "Expected 2 panorama images, got 1");
    // The refused calls above must leave the prepared state intact, so matching frames still
    // compose without another prepare.
    EXPECT_EQ(compositor->compose(pair.images).size(), compositor->getCanvasSize());
    compositor->reset();
    EXPECT_FALSE(compositor->isPrepared());
}
