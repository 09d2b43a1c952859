// ImageAlign on the host: depth moved into another camera against that camera's ground truth
// and against OpenCV's registerDepth, static depth planes, the no-translation case, frame
// types, output sizes and refused inputs.
#include <gtest/gtest.h>

#include <opencv2/rgbd.hpp>

#include "CalibratedPair.hpp"
#include "depth/ImageAlignProcessor.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/ImageAlign.hpp"

namespace {

using namespace depthtest;
using namespace std::chrono_literals;
using tavk::ImageAlignConfig;
using tavk::MessageQueue;
using tavk::Pipeline;
using tavk::node::ImageAlign;
using Type = ImgFrame::Type;

struct HostAlign {
    explicit HostAlign(int outWidth = 0, int outHeight = 0) : node(std::make_shared<Logged<ImageAlign>>()) {
        node->setRunOnHost(true);
        node->setOutputSize(outWidth, outHeight);
        p.add(node);
        out = node->outputAligned.createOutputQueue(8, false);
        passthrough = node->passthroughInput.createOutputQueue(8, false);
        p.start();
    }
    ~HostAlign() { p.stop(); }

    std::shared_ptr<ImgFrame> align(const std::shared_ptr<ImgFrame>& input, const std::shared_ptr<ImgFrame>& to) {
        if (to) node->inputAlignTo.send(to);
        node->input.send(input);
        bool timedOut = false;
        auto result = out->get<ImgFrame>(20s, timedOut);
        EXPECT_FALSE(timedOut);
        return result;
    }
    void config(std::uint16_t plane) {
        auto c = std::make_shared<ImageAlignConfig>();
        c->staticDepthPlane = plane;
        node->inputConfig.send(c);
    }

    Pipeline p{false};
    std::shared_ptr<Logged<ImageAlign>> node;
    std::shared_ptr<MessageQueue> out;
    std::shared_ptr<MessageQueue> passthrough;
};

struct Scene {
    CalibratedPair pair;
    ImgTransformation ta = CalibratedPair::transformation(pair.a);
    ImgTransformation tb = CalibratedPair::transformation(pair.b);
    cv::Mat depthA = CalibratedPair::depthMm(pair.a);
    cv::Mat depthB = CalibratedPair::depthMm(pair.b);

    explicit Scene(const PairSetup& setup = {}) : pair(setup) {}
    std::shared_ptr<ImgFrame> depthFrame(std::int64_t seq = 1) const {
        return makeFrame(depthA, Type::RAW16, ta, pair.a.socket, seq);
    }
    std::shared_ptr<ImgFrame> alignToFrame() const {
        return makeFrame(cv::Mat::zeros(pair.b.camera.size, CV_8UC1), Type::GRAY8, tb, pair.b.socket);
    }
};

TEST(ImageAlignHost, DepthLandsOnTheAlignToCamerasGroundTruth) {
    const Scene s;
    HostAlign run;
    const auto input = s.depthFrame(7);
    const auto aligned = run.align(input, s.alignToFrame());
    ASSERT_TRUE(aligned);
    ASSERT_EQ(aligned->getWidth(), 640u);
    ASSERT_EQ(aligned->getType(), Type::RAW16);
    const cv::Mat result = pixels(*aligned);
    const cv::Mat borders = depthBorders(s.depthB);
    // Against the align-to camera's own depth (the values stay those of "a", which the small
    // turn between the cameras changes by well under 1 %) ...
    EXPECT_GT(agreement(result, s.depthB, borders), 0.98);
    // ... and against "a"'s depth of the points the align-to camera sees.
    const cv::Mat seen = CalibratedPair::depthSeenFrom(s.pair.a, s.pair.b);
    EXPECT_GT(agreement(result, seen, borders), 0.99);
    // Every pixel whose point camera "a" sees too gets a depth.
    EXPECT_GT(coverage(result, seen, borders), 0.98);

    // Metadata: the input's numbers, the align-to socket and undistorted align-to geometry.
    EXPECT_EQ(aligned->getSequenceNum(), 7);
    EXPECT_EQ(aligned->getTimestamp(), input->getTimestamp());
    EXPECT_EQ(aligned->getTimestampDevice(), input->getTimestampDevice());
    EXPECT_EQ(aligned->getInstanceNum(), static_cast<std::uint32_t>(s.pair.b.socket));
    EXPECT_TRUE(aligned->getTransformation().isEqualTransformation(s.tb));
    EXPECT_EQ(aligned->getStride(), 1280u);
    bool timedOut = false;
    EXPECT_EQ(run.passthrough->get<ImgFrame>(20s, timedOut), input);

    // The frames after the first reuse the node's working buffers: the same depth aligns the same.
    for (std::int64_t seq = 8; seq < 10; ++seq)
        EXPECT_EQ(cv::countNonZero(pixels(*run.align(s.depthFrame(seq), nullptr)) != result), 0) << seq;
}

TEST(ImageAlignHost, AgreesWithOpenCvRegisterDepth) {
    PairSetup setup;
    setup.distortionA.clear();  // registerDepth takes an undistorted depth camera
    const Scene s(setup);
    HostAlign run;
    const cv::Mat ours = pixels(*run.align(s.depthFrame(), s.alignToFrame()));

    cv::Matx33d R;
    cv::Rodrigues(s.pair.b.camera.rvec, R);
    cv::Matx44f Rt = cv::Matx44f::eye();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) Rt(i, j) = static_cast<float>(R(i, j));
        Rt(i, 3) = static_cast<float>(s.pair.b.camera.tvec[i]);
    }
    cv::Mat peer;
    cv::rgbd::registerDepth(cv::Mat(s.pair.a.camera.cameraMatrix), cv::Mat(s.pair.b.camera.cameraMatrix), cv::Mat(),
                            cv::Mat(Rt), s.depthA, s.pair.b.camera.size, peer, false);
    ASSERT_EQ(peer.type(), CV_16UC1);
    // The peer splats each depth once and leaves one-pixel cracks; compare where both have a
    // value away from depth jumps: within 1 % (the shift is rounded to whole pixels).
    EXPECT_GT(agreement(ours, peer, depthBorders(s.depthB)), 0.98);
}

TEST(ImageAlignHost, ZeroDepthIsNeverWritten) {
    const Scene s;
    HostAlign run;
    cv::Mat holes = s.depthA.clone();
    holes.colRange(200, 260).setTo(0);
    const cv::Mat result = pixels(*run.align(makeFrame(holes, Type::RAW16, s.ta, s.pair.a.socket), s.alignToFrame()));
    const cv::Mat empty =
        pixels(*run.align(makeFrame(cv::Mat::zeros(400, 640, CV_16UC1), Type::RAW16, s.ta, s.pair.a.socket), nullptr));
    EXPECT_EQ(cv::countNonZero(empty), 0);
    // Every written value is one of the input's depths.
    for (int r = 0; r < result.rows; r += 7)
        for (int c = 0; c < result.cols; c += 7) {
            const auto v = result.at<std::uint16_t>(r, c);
            if (v != 0) {
                EXPECT_GT(cv::countNonZero(holes == v), 0);
            }
        }
}

TEST(ImageAlignHost, StaticDepthPlaneShiftsEverythingByOneDisparity) {
    const Scene s;
    HostAlign run;
    const cv::Mat greyA = CalibratedPair::grey(s.pair.a);
    const cv::Mat greyB = CalibratedPair::grey(s.pair.b);
    const cv::Mat surfacesB = CalibratedPair::surfaces(s.pair.b);
    const auto inner = [&](const char* name) {
        cv::Mat mask = surfacesB == CalibratedPair::world().surfaceIndex(name);
        cv::erode(mask, mask, cv::Mat::ones(41, 41, CV_8U));
        return mask;
    };
    const cv::Mat nearPlane = inner("near");
    const cv::Mat wall = inner("wall");
    const auto grey = [&](std::int64_t seq) { return makeFrame(greyA, Type::GRAY8, s.ta, s.pair.a.socket, seq); };

    run.config(1000);
    const cv::Mat atNear = pixels(*run.align(grey(1), s.alignToFrame()));
    run.config(3000);  // changed at run time: takes effect on the next frame
    const cv::Mat atWall = pixels(*run.align(grey(2), nullptr));
    // The plane the static depth names lines up with the align-to camera's own image; the
    // other is off by the difference of the disparities (450 px x 75 mm x (1/1000 - 1/3000)).
    EXPECT_LE(std::abs(bestHorizontalOffset(atNear, greyB, nearPlane)), 1);
    EXPECT_LE(std::abs(bestHorizontalOffset(atWall, greyB, wall)), 1);
    EXPECT_NEAR(bestHorizontalOffset(atWall, greyB, nearPlane), -22.5, 2);
    EXPECT_NEAR(bestHorizontalOffset(atNear, greyB, wall), 22.5, 2);

    // Depth: with a plane the per-pixel shift is off, so a flat 1 m plane gives nearly the same
    // image with the plane set to 1 m as without a plane (the double write adds a column).
    const cv::Mat flat(400, 640, CV_16UC1, cv::Scalar(1000));
    run.config(1000);
    const cv::Mat withPlane = pixels(*run.align(makeFrame(flat, Type::RAW16, s.ta, s.pair.a.socket), nullptr));
    run.config(0);
    const cv::Mat perPixel = pixels(*run.align(makeFrame(flat, Type::RAW16, s.ta, s.pair.a.socket), nullptr));
    cv::Mat differs = withPlane != perPixel;
    EXPECT_LT(cv::countNonZero(differs), 640 * 400 / 100);
    EXPECT_GT(cv::countNonZero(withPlane), 640 * 400 * 3 / 4);  // the align-to camera sees wider
}

TEST(ImageAlignHost, WithoutTranslationDepthStaysInItsColumn) {
    PairSetup same;
    same.baseline = 0.0;
    same.yawDeg = 0.0;
    same.distortionA.clear();
    same.kB = same.kA;
    const Scene s(same);
    HostAlign run;
    const auto aligned = run.align(s.depthFrame(), s.alignToFrame());
    cv::Mat diff = pixels(*aligned) != s.depthA;
    EXPECT_EQ(cv::countNonZero(diff), 0);

    PairSetup turned = same;
    turned.yawDeg = 2.0;
    const Scene r(turned);
    HostAlign rotated;
    const cv::Mat result = pixels(*rotated.align(r.depthFrame(), r.alignToFrame()));
    const cv::Mat expected = CalibratedPair::depthSeenFrom(r.pair.a, r.pair.b);
    EXPECT_GT(agreement(result, expected, depthBorders(expected)), 0.99);
    EXPECT_GT(coverage(result, expected, depthBorders(expected)), 0.98);
}

TEST(ImageAlignHost, GreyAndYuvFramesFollowTheSameGeometry) {
    const Scene s;
    const cv::Mat greyA = CalibratedPair::grey(s.pair.a);
    const auto byType = [&](Type type) {
        HostAlign run;
        run.config(1800);
        return run.align(makeFrame(greyA, type, s.ta, s.pair.a.socket), s.alignToFrame());
    };
    const auto grey = byType(Type::GRAY8);
    const auto raw8 = byType(Type::RAW8);
    const auto nv12 = byType(Type::NV12);
    const auto i420 = byType(Type::YUV420p);
    ASSERT_TRUE(grey && raw8 && nv12 && i420);
    EXPECT_EQ(cv::countNonZero(pixels(*grey) != pixels(*raw8)), 0);
    EXPECT_EQ(cv::countNonZero(nv12->getFrame(true).rowRange(0, 400) != i420->getFrame(true).rowRange(0, 400)), 0);
    for (const auto& f : {nv12, i420}) {
        EXPECT_EQ(f->getWidth(), 640u);
        EXPECT_EQ(f->getData().size(), 640u * 400u * 3 / 2);
        EXPECT_EQ(f->fb.p2Offset, 640u * 400u);
        cv::Mat luma = f->getFrame(true).rowRange(0, 400);
        cv::Mat score;
        cv::matchTemplate(luma, pixels(*grey), score, cv::TM_CCOEFF_NORMED);
        EXPECT_GT(score.at<float>(0, 0), 0.9);  // bilinear through BGR against nearest in grey
    }
    EXPECT_EQ(i420->fb.p3Offset, 640u * 400u + 320u * 200u);
}

TEST(ImageAlignHost, Nv12CanvasIsRoundedUpToEven) {
    // Search a principal point whose rectified bounds come out odd.
    for (int cx = 300; cx < 340; ++cx) {
        PairSetup setup;
        setup.kA(0, 2) = cx + 0.37;
        const Scene s(setup);
        tavk::impl::ImageAlignProcessor raw(nullptr);
        ImageAlignConfig config;
        raw.process(*makeFrame(CalibratedPair::grey(s.pair.a), Type::RAW8, s.ta, s.pair.a.socket), *s.alignToFrame(),
                    config);
        const auto canvas = raw.geometry()->canvas;
        if (canvas.width % 2 == 0 && canvas.height % 2 == 0) continue;
        tavk::impl::ImageAlignProcessor nv12(nullptr);
        const auto out = nv12.process(*makeFrame(CalibratedPair::grey(s.pair.a), Type::NV12, s.ta, s.pair.a.socket),
                                      *s.alignToFrame(), config);
        ASSERT_TRUE(out);
        EXPECT_EQ(nv12.geometry()->canvas.width, canvas.width + canvas.width % 2);
        EXPECT_EQ(nv12.geometry()->canvas.height, canvas.height + canvas.height % 2);
        return;
    }
    FAIL() << "no principal point gave odd bounds";
}

TEST(ImageAlignHost, RefusedFramesAreLoggedAndDropped) {
    const Scene s;
    HostAlign run;
    const auto rgb = makeFrame(CalibratedPair::grey(s.pair.a), Type::RGB888i, s.ta, s.pair.a.socket);
    rgb->setType(Type::RGB888i);
    run.node->inputAlignTo.send(s.alignToFrame());
    run.node->input.send(rgb);
    EXPECT_TRUE(run.node->waitFor("Frame type '9' is not supported in ImageAlign."));
    // A frame of the align-to camera itself.
    run.node->input.send(makeFrame(s.depthA, Type::RAW16, s.ta, s.pair.b.socket));
    EXPECT_TRUE(run.node->waitFor(
        "Cannot align image to itself (camera socket 0), possible misconfiguration, skipping frame!"));
    // A calibration that cannot be used drops that frame only.
    auto broken = s.ta;
    broken.sourceIntrinsicMatrix[0][0] = std::nanf("");
    run.node->input.send(makeFrame(s.depthA, Type::RAW16, broken, s.pair.a.socket));
    EXPECT_TRUE(run.node->waitFor("intrinsic matrix is not usable"));
    const auto good = run.align(s.depthFrame(5), nullptr);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->getSequenceNum(), 5);
    EXPECT_EQ(run.out->tryGet<ImgFrame>(), nullptr);
}

TEST(ImageAlignHost, AHeaderLargerThanItsPayloadIsRefusedBeforeAnythingIsSized) {
    const Scene s;
    HostAlign run;
    // 60000 x 60000 claimed over 8 x 8 pixels: maps of that size would take tens of gigabytes.
    const auto liar = makeFrame(cv::Mat(8, 8, CV_16UC1, cv::Scalar(1000)), Type::RAW16, s.ta, s.pair.a.socket);
    liar->setSize(60000, 60000);
    liar->setStride(120000);
    run.node->inputAlignTo.send(s.alignToFrame());
    run.node->input.send(liar);
    EXPECT_TRUE(run.node->waitFor("ImgFrame payload of 128 bytes is too small for a 60000x60000 plane at offset 0"));
    EXPECT_EQ(run.out->tryGet<ImgFrame>(), nullptr);
    const auto good = run.align(s.depthFrame(4), nullptr);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->getSequenceNum(), 4);
}

TEST(ImageAlignHost, OutputSizeRules) {
    const Scene s;
    struct Case {
        int w, h;
        std::uint32_t expectW, expectH;
    };
    for (const auto& c : {Case{320, 200, 320, 200}, Case{1280, 0, 640, 400}, Case{0, 0, 640, 400}}) {
        HostAlign run(c.w, c.h);
        const auto out = run.align(s.depthFrame(), s.alignToFrame());
        ASSERT_TRUE(out);
        EXPECT_EQ(out->getWidth(), c.expectW);
        EXPECT_EQ(out->getHeight(), c.expectH);
        EXPECT_EQ(out->getTransformation().getSize(), (std::pair<std::uint64_t, std::uint64_t>(c.expectW, c.expectH)));
        const auto k = out->getTransformation().getIntrinsicMatrix();
        EXPECT_NEAR(k[0][0], 450.0f * static_cast<float>(c.expectW) / 640.0f, 1e-3);
    }
    Pipeline p(false);
    auto node = std::make_shared<ImageAlign>();
    node->setRunOnHost(true);
    node->setOutputSize(20000, 10);
    p.add(node);
    EXPECT_THROW(p.start(), std::runtime_error);
}

}  // namespace
