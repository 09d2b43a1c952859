// Align on the host: images, masks and the transformable messages land where a direct
// projection puts them; same-pose and pure-rotation pairs; bad messages are dropped without
// stopping the loop; the interpolation setter.
#include <gtest/gtest.h>

#include "CalibratedPair.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/node/Align.hpp"

namespace {

using namespace depthtest;
using namespace std::chrono_literals;
using tavk::ADatatype;
using tavk::AlignConfig;
using tavk::MessageQueue;
using tavk::Pipeline;
using tavk::Point2f;
using tavk::node::Align;
using Type = ImgFrame::Type;

// Runs one Align node in a host pipeline for the length of a test. Messages go in through the
// node's queues, the loop handles them on its own, and align waits for the result on the output
// queue. The queue is created before the start, and the destructor stops the loop before the
// members it uses are destroyed.
struct HostAlign {
    HostAlign() : node(std::make_shared<Logged<Align>>()) {
        node->setRunOnHost(true);
        p.add(node);
        out = node->outputAligned.createOutputQueue(8, false);
        p.start();
    }
    ~HostAlign() { p.stop(); }
    // Sends one message and waits up to 20 seconds for its result. The align-to frame goes first;
    // when it is left out, the node keeps using the one it received earlier, so some frame must
    // have been sent before. A timeout is a recorded failure that does not stop the test, hence
    // callers assert on the pointer.
    template <class T>
    std::shared_ptr<T> align(const std::shared_ptr<ADatatype>& input, const std::shared_ptr<ADatatype>& to = nullptr) {
        if (to) node->inputAlignTo.send(to);
        node->input.send(input);
        bool timedOut = false;
        auto result = out->get<T>(20s, timedOut);
        EXPECT_FALSE(timedOut);
        return result;
    }
    // Queues a new configuration without waiting; it has to be sent before the message it should
    // apply to.
    void config(std::uint16_t plane) {
        auto c = std::make_shared<AlignConfig>();
        c->staticDepthPlane = plane;
        node->inputConfig.send(c);
    }
    Pipeline p{false};
    std::shared_ptr<Logged<Align>> node;
    std::shared_ptr<MessageQueue> out;
};

// A camera pair with its two transformations. pair must stay declared ahead of ta and tb, because
// their initialisers read it. Distortion of camera a is cleared by default, which lets project
// work with a plain pinhole model.
struct Scene {
    CalibratedPair pair;
    ImgTransformation ta = CalibratedPair::transformation(pair.a);
    ImgTransformation tb = CalibratedPair::transformation(pair.b);
    explicit Scene(const PairSetup& setup = undistorted()) : pair(setup) {}
    static PairSetup undistorted() {
        PairSetup s;
        s.distortionA.clear();
        return s;
    }
    std::shared_ptr<ImgFrame> alignTo() const {
        return makeFrame(cv::Mat::zeros(pair.b.camera.size, CV_8UC1), Type::GRAY8, tb, pair.b.socket);
    }
    // Where a far point seen at pixel p of "a" appears in "b" (the turn between the cameras).
    Point2f project(Point2f p) const {
        cv::Matx33d R;
        cv::Rodrigues(pair.b.camera.rvec, R);
        // Turns the pixel into a ray through a, rotates it into b and projects it, dividing by
        // depth. The baseline is left out, so the answer holds for points far away compared with
        // it.
        const cv::Vec3d ray = pair.a.camera.cameraMatrix.inv() * cv::Vec3d(p.x, p.y, 1.0);
        const cv::Vec3d q = pair.b.camera.cameraMatrix * (R * ray);
        return {static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2])};
    }
};

// Builds a normalized box for a 640 x 400 image; the size 0.1 by 0.1 is 64 x 40 pixels.
tavk::RotatedRect box(Point2f centre) {
    return tavk::RotatedRect(Point2f(centre.x / 640.0f, centre.y / 400.0f, true), tavk::Size2f(0.1f, 0.1f, true), 0.0f);
}

TEST(AlignHost, ImagesAndMasksFollowTheRectifiedCanvas) {
    const Scene s;
    HostAlign run;
    const cv::Mat depthA = CalibratedPair::depthMm(s.pair.a);
    const auto depth = run.align<ImgFrame>(makeFrame(depthA, Type::RAW16, s.ta, s.pair.a.socket, 3), s.alignTo());
    ASSERT_TRUE(depth);
    const cv::Mat expected = CalibratedPair::depthSeenFrom(s.pair.a, s.pair.b);
    EXPECT_GT(agreement(pixels(*depth), expected, depthBorders(expected)), 0.99);
    EXPECT_EQ(depth->getSequenceNum(), 3);
    EXPECT_EQ(depth->getInstanceNum(), static_cast<std::uint32_t>(s.pair.a.socket));  // kept, unlike ImageAlign
    EXPECT_TRUE(depth->getTransformation().isEqualTransformation(s.tb));

    // A label mask moves with nearest neighbour and a background border (255); at the plane
    // the static depth names it lines up with what the align-to camera sees.
    cv::Mat labels = CalibratedPair::surfaces(s.pair.a);
    // Negative entries must become 255 first; the conversion to 8 bits would saturate them to 0,
    // which is a valid label.
    labels.setTo(255, labels < 0);
    labels.convertTo(labels, CV_8U);
    auto mask = std::make_shared<tavk::SegmentationMask>();
    mask->setCvMask(labels);
    mask->setTransformation(s.ta);
    mask->setSequenceNum(4);
    mask->setLabels({"near", "mid"});
    run.config(1000);
    const auto aligned = run.align<tavk::SegmentationMask>(mask);
    ASSERT_TRUE(aligned);
    EXPECT_EQ(aligned->getWidth(), 640u);
    EXPECT_EQ(aligned->getSequenceNum(), 4);
    EXPECT_EQ(aligned->getLabels(), mask->getLabels());
    const cv::Mat moved = aligned->getCvMask();
    cv::Mat nearB = CalibratedPair::surfaces(s.pair.b) == CalibratedPair::world().surfaceIndex("near");
    // Shrinks the region by two pixels at its outline, where rounding to the nearest source pixel
    // may pick the neighbour.
    cv::erode(nearB, nearB, cv::Mat::ones(5, 5, CV_8U));
    nearB &= CalibratedPair::depthSeenFrom(s.pair.a, s.pair.b) != 0;  // the align-to camera sees wider
    const auto nearLabel = static_cast<std::uint8_t>(CalibratedPair::world().surfaceIndex("near"));
    const cv::Mat hits = (moved == nearLabel) & nearB;
    EXPECT_GT(cv::countNonZero(hits), 0.97 * cv::countNonZero(nearB));
    // Averaging a label with 255 would leave values in between, so anything above 4 other than 255
    // betrays blending.
    cv::Mat unknown = (moved > 4) & (moved != 255);  // nothing blended between labels
    EXPECT_EQ(cv::countNonZero(unknown), 0);
}

TEST(AlignHost, TransformableMessagesLandWhereADirectProjectionPutsThem) {
    const Scene s;
    HostAlign run;
    const Point2f p(200.0f, 150.0f);
    const Point2f q = s.project(p);
    const auto near = [&](float x, float y) {
        EXPECT_NEAR(x, q.x, 1.5f);
        EXPECT_NEAR(y, q.y, 1.5f);
    };

    auto detections = std::make_shared<tavk::ImgDetections>();
    detections->detections.emplace_back(box(p), 0.9f, 1);
    detections->setTransformation(s.ta);
    // This target frame stays in force for the messages below, which are sent without one.
    const auto d = run.align<tavk::ImgDetections>(detections, s.alignTo());
    ASSERT_TRUE(d);
    near(d->detections[0].getCenterX() * 640.0f, d->detections[0].getCenterY() * 400.0f);

    auto spatial = std::make_shared<tavk::SpatialImgDetections>();
    spatial->detections.resize(1);
    spatial->detections[0].setBoundingBox(box(p));
    spatial->setTransformation(s.ta);
    const auto sd = run.align<tavk::SpatialImgDetections>(spatial);
    ASSERT_TRUE(sd);
    near(sd->detections[0].getCenterX() * 640.0f, sd->detections[0].getCenterY() * 400.0f);

    auto tags = std::make_shared<tavk::AprilTags>();
    tags->aprilTags.resize(1);
    // With the four corners on one point, the tag has no extent and the mapped corner can be
    // compared with q directly.
    tags->aprilTags[0].topLeft = p;
    tags->aprilTags[0].topRight = p;
    tags->aprilTags[0].bottomLeft = p;
    tags->aprilTags[0].bottomRight = p;
    tags->setTransformation(s.ta);
    const auto t = run.align<tavk::AprilTags>(tags);
    ASSERT_TRUE(t);
    near(t->aprilTags[0].topLeft.x, t->aprilTags[0].topLeft.y);

    auto tracklets = std::make_shared<tavk::Tracklets>();
    tracklets->tracklets.resize(1);
    // The region is in pixels and centred on p, while the source detection beside it is
    // normalized.
    tracklets->tracklets[0].roi = tavk::Rect(p.x - 10, p.y - 10, 20, 20);
    tracklets->tracklets[0].srcImgDetection = tavk::ImgDetection(box(p), 0.9f, 1);
    tracklets->setTransformation(s.ta);
    const auto tr = run.align<tavk::Tracklets>(tracklets);
    ASSERT_TRUE(tr);
    const auto roi = tr->tracklets[0].roi;
    near(roi.x + roi.width / 2, roi.y + roi.height / 2);

    // With a mask the detections go into the undistorted align-to geometry and the mask moves
    // by nearest neighbour with a 255 border.
    auto masked = std::make_shared<tavk::ImgDetections>();
    masked->detections.emplace_back(box(p), 0.9f, 1);
    cv::Mat m(400, 640, CV_8UC1, cv::Scalar(255));
    // A 40 x 40 square centred on p, (200, 150), is written through the sub-matrix into m. Of its
    // 1600 pixels more than 1000 must arrive.
    m(cv::Rect(180, 130, 40, 40)).setTo(0);
    masked->setCvSegmentationMask(m);
    masked->setTransformation(s.ta);
    const auto md = run.align<tavk::ImgDetections>(masked);
    ASSERT_TRUE(md);
    ASSERT_EQ(md->getSegmentationMaskWidth(), 640u);
    const cv::Mat moved = *md->getCvSegmentationMask();
    EXPECT_EQ(cv::countNonZero((moved != 0) & (moved != 255)), 0);
    EXPECT_GT(cv::countNonZero(moved == 0), 1000);
}

TEST(AlignHost, SamePoseAndPureRotation) {
    PairSetup same = Scene::undistorted();
    same.baseline = 0.0;
    same.yawDeg = 0.0;
    same.kB = same.kA;
    const Scene s(same);
    const cv::Mat depthA = CalibratedPair::depthMm(s.pair.a);
    {
        // The block ends this run before the second pipeline starts. With equal intrinsics and no
        // baseline or turn, the depth has to come back bit for bit.
        HostAlign run;
        const auto out = run.align<ImgFrame>(makeFrame(depthA, Type::RAW16, s.ta, s.pair.a.socket), s.alignTo());
        EXPECT_EQ(cv::countNonZero(pixels(*out) != depthA), 0);
    }
    PairSetup turned = same;
    // With the baseline still zero, the shift of a pixel depends on the turn and not on its depth.
    turned.yawDeg = 3.0;
    turned.pitchDeg = 1.0;
    const Scene r(turned);
    HostAlign run;
    const auto out = run.align<ImgFrame>(makeFrame(depthA, Type::RAW16, r.ta, r.pair.a.socket), r.alignTo());
    const cv::Mat expected = CalibratedPair::depthSeenFrom(r.pair.a, r.pair.b);
    EXPECT_GT(agreement(pixels(*out), expected, depthBorders(expected)), 0.99);
    EXPECT_GT(coverage(pixels(*out), expected, depthBorders(expected)), 0.98);
}

TEST(AlignHost, BadMessagesAreDroppedAndTheLoopGoesOn) {
    const Scene s;
    HostAlign run;
    // The target is sent once; each bad message is followed by a wait for its log text, which
    // confirms that the loop has reached it before the next one goes in.
    run.node->inputAlignTo.send(s.alignTo());
    auto cloud = std::make_shared<tavk::PointCloudData>();
    cloud->setTransformation(s.ta);
    run.node->input.send(cloud);
    EXPECT_TRUE(run.node->waitFor("PointCloudData should be aligned before PointCloud node creates the message."));

    auto detections = std::make_shared<tavk::ImgDetections>();
    detections->setCvSegmentationMask(cv::Mat(200, 320, CV_8UC1, cv::Scalar(255)));
    detections->setTransformation(s.ta);
    run.node->input.send(detections);
    EXPECT_TRUE(run.node->waitFor(
        "Input frame size 320x200 does not match the size 640x400 the rectification maps were computed for"));

    auto noTransformation = std::make_shared<tavk::ImgDetections>();
    run.node->input.send(noTransformation);
    EXPECT_TRUE(run.node->waitFor("Missing ImgTransformation on Align input"));

    // An align-to camera of odd size cannot take NV12.
    auto odd = s.tb;
    // NV12 stores chroma at half resolution in both directions, so width and height must be even.
    odd.setSize(641, 401);
    const auto oddTarget = makeFrame(cv::Mat::zeros(401, 641, CV_8UC1), Type::GRAY8, odd, s.pair.b.socket);
    run.node->inputAlignTo.send(oddTarget);
    run.node->input.send(makeFrame(CalibratedPair::grey(s.pair.a), Type::NV12, s.ta, s.pair.a.socket));
    EXPECT_TRUE(run.node->waitFor("Remapped image has odd width or height, cannot convert to NV12"));

    // Sending the even target again is necessary, since the odd one is still in force.
    const auto good = run.align<ImgFrame>(makeFrame(CalibratedPair::grey(s.pair.a), Type::NV12, s.ta, s.pair.a.socket, 8),
                                          s.alignTo());
    ASSERT_TRUE(good);
    EXPECT_EQ(good->getSequenceNum(), 8);
    EXPECT_EQ(good->getType(), Type::NV12);
    // Had a dropped message produced output, it would have arrived ahead of number 8 or still be
    // queued here.
    EXPECT_EQ(run.out->tryGet<ADatatype>(), nullptr);
}

TEST(AlignHost, AHeaderLargerThanItsPayloadIsRefusedBeforeAnythingIsSized) {
    const Scene s;
    HostAlign run;
    // Header and transformation agree on 60000 x 60000, the payload holds 8 x 8 pixels.
    auto huge = s.ta;
    huge.setSize(60000, 60000);
    // The payload is 8 * 8 * 2 = 128 bytes, while the header claims rows of 60000 * 2 = 120000
    // bytes, about 7.2 GB in total. The check has to come before an allocation based on the
    // header.
    const auto liar = makeFrame(cv::Mat(8, 8, CV_16UC1, cv::Scalar(1000)), Type::RAW16, huge, s.pair.a.socket);
    liar->setSize(60000, 60000);
    liar->setStride(120000);
    run.node->inputAlignTo.send(s.alignTo());
    run.node->input.send(liar);
    EXPECT_TRUE(run.node->waitFor("ImgFrame payload of 128 bytes is too small for a 60000x60000 plane at offset 0"));
    EXPECT_EQ(run.out->tryGet<ImgFrame>(), nullptr);
    const cv::Mat depthA = CalibratedPair::depthMm(s.pair.a);
    // No target is passed, since the one sent above survived the refused frame.
    const auto good = run.align<ImgFrame>(makeFrame(depthA, Type::RAW16, s.ta, s.pair.a.socket, 6));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->getSequenceNum(), 6);
}

TEST(AlignHost, InterpolationSetterAcceptsMinusOneToTwo) {
    Align align;
    align.setInterpolation(tavk::Interpolation::CUBIC);
    EXPECT_THROW(align.setInterpolation(static_cast<tavk::Interpolation>(3)), std::invalid_argument);
    // A rejected value leaves the earlier setting in place.
    EXPECT_EQ(align.properties.interpolation, tavk::Interpolation::CUBIC);
    EXPECT_THROW(align.setInterpolation(static_cast<tavk::Interpolation>(-2)), std::invalid_argument);
}

}  // namespace
