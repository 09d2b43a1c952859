// The Stitching node in a host pipeline fed through its Sync: calibrated panoramas of rendered
// views checked against the scene, source masks, planar projection of a rendered floor,
// registration from image content (best-of-N and continuous) and the run loop's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "pipeline/node/imageproc/StitchingImpl.hpp"
#include "support/NodeLog.hpp"
#include "support/StitchingScenes.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using tavk::node::Stitching;
using testsupport::Logged;
using testsupport::pinholeTransformation;
using testsupport::yawPitch;

namespace {

std::vector<ImgTransformation> sphereCameras(std::vector<double> yaws, int width = 320, int height = 240,
                                             double focal = 230) {
    std::vector<ImgTransformation> result;
    for (double yaw : yaws) result.push_back(pinholeTransformation(width, height, focal, yawPitch(yaw, 0), {}));
    return result;
}

// Two small overlapping views of the sphere scene.
std::pair<std::vector<ImgTransformation>, std::vector<cv::Mat>> smallPair() {
    static const testsupport::SphereScene scene(100.0);
    auto cameras = sphereCameras({-20, 20}, 160, 120, 115);
    std::vector<cv::Mat> images;
    for (const auto& t : cameras) images.push_back(scene.render(t));
    return {cameras, images};
}

// A host pipeline around one Stitching node; frames go in group by group through the Sync.
class Rig {
public:
    explicit Rig(std::size_t inputs, const std::function<void(Stitching&)>& configure = {},
                 const std::vector<std::string>& masks = {}) {
        node = std::make_shared<Logged<Stitching>>();
        node->buildInternal();  // what Pipeline::create does for nodes it makes
        pipeline.add(node);
        node->build(std::uint64_t{inputs});
        for (std::size_t i = 0; i < inputs; ++i) {
            auto& input = node->inputs["input" + std::to_string(i)];
            // Every frame reaches the node: a slow registration must not lose groups here.
            input.setBlocking(true);
            input.setMaxSize(8);
            queues.push_back(input.createInputQueue(8, true));
        }
        node->inSync.setBlocking(true);
        node->inSync.setMaxSize(8);
        out = node->out.createOutputQueue(32, true);
        for (const auto& name : masks) maskQueues.push_back(node->outSourceMasks[name].createOutputQueue(32, true));
        if (configure) configure(*node);
        pipeline.start();
    }
    ~Rig() {
        pipeline.stop();
        pipeline.wait();
    }

    void send(const std::vector<cv::Mat>& images, const std::vector<ImgTransformation>& transformations) {
        ++sent;
        for (std::size_t i = 0; i < images.size(); ++i)
            queues[i]->send(testsupport::stitchFrame(images[i], transformations[i], 100 * sent + static_cast<int>(i),
                                                     1000 * sent));
    }
    std::int64_t lastSequence() const { return 100 * sent; }

    std::shared_ptr<ImgFrame> next(const std::shared_ptr<MessageQueue>& queue) {
        bool timedOut = false;
        auto frame = queue->get<ImgFrame>(120s, timedOut);
        EXPECT_FALSE(timedOut) << "no frame arrived";
        return frame;
    }
    std::shared_ptr<ImgFrame> next() { return next(out); }

    Pipeline pipeline{false};
    std::shared_ptr<Logged<Stitching>> node;
    std::vector<std::shared_ptr<InputQueue>> queues;
    std::shared_ptr<MessageQueue> out;
    std::vector<std::shared_ptr<MessageQueue>> maskQueues;
    int sent = 0;
};

cv::Mat coveredBy(const cv::Mat& mask) {
    cv::Mat inner;
    cv::erode(mask, inner, cv::Mat(), cv::Point(-1, -1), 2);
    return inner;
}

}  // namespace

// Three views 40 degrees apart around one centre: the panorama shows the scene where they
// look, in both compositions; masks come once per preparation.
TEST(StitchingNode, CalibratedPanoramaOfRenderedViews) {
    const testsupport::SphereScene scene(200.0);
    const auto cameras = sphereCameras({-40, 0, 40});
    std::vector<cv::Mat> images;
    for (const auto& t : cameras) images.push_back(scene.render(t));

    struct Case {
        Stitching::SeamFinder seamFinder;
        const char* word;
        double minPsnr;
    };
    for (const auto& c : {Case{Stitching::SeamFinder::GRAPH_CUT_COLOR, "blended", 32.0},
                          Case{Stitching::SeamFinder::NONE, "direct", 40.0}}) {
        SCOPED_TRACE(c.word);
        Rig rig(3, [&](Stitching& n) { n.setSeamFinder(c.seamFinder); }, {"input0", "input1", "input2"});
        rig.send(images, cameras);
        const auto first = rig.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->getType(), ImgFrame::Type::BGR888i);
        EXPECT_EQ(first->getSequenceNum(), rig.lastSequence());  // the first input's
        EXPECT_EQ(first->getTimestamp(), Buffer::SteadyTime(std::chrono::milliseconds(1000)));
        const cv::Mat panorama = first->getCvFrame();
        const auto& t = first->transformation;
        EXPECT_EQ(t.getSize(), std::make_pair(std::uint64_t(panorama.cols), std::uint64_t(panorama.rows)));
        EXPECT_NEAR(t.getIntrinsicMatrix()[0][0], 230.0f, 1e-3f);
        EXPECT_EQ(t.getExtrinsics().toDeviceId, testsupport::STITCH_DEVICE);
        EXPECT_TRUE(rig.node->waitFor(fmt::format(
            "Calibrated panorama composition fixed at {}x{}; reusing warp maps with {} composition", panorama.cols,
            panorama.rows, c.word)));
        EXPECT_EQ(rig.node->count("Panorama stitching using input calibration and coincident camera centers"), 1u);

        std::vector<cv::Mat> masks;
        for (auto& queue : rig.maskQueues) {
            const auto mask = rig.next(queue);
            ASSERT_TRUE(mask);
            EXPECT_EQ(mask->getType(), ImgFrame::Type::GRAY8);
            EXPECT_EQ(mask->getSequenceNum(), rig.lastSequence());
            masks.push_back(mask->getCvFrame());
            ASSERT_EQ(masks.back().size(), panorama.size());
        }
        cv::Mat all = masks[0] | masks[1] | masks[2];
        EXPECT_GT(cv::countNonZero(all), panorama.total() / 2);
        if (c.seamFinder == Stitching::SeamFinder::NONE) {
            for (int i = 0; i < 3; ++i)
                for (int j = i + 1; j < 3; ++j) EXPECT_EQ(cv::countNonZero(masks[i] & masks[j]), 0) << i << j;
        }
        EXPECT_GT(testsupport::maskedPsnr(panorama, scene.expectedPanorama(t), coveredBy(all)), c.minPsnr);

        // Later groups reuse the preparation: a panorama each, no new masks.
        rig.send(images, cameras);
        const auto second = rig.next();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->getSequenceNum(), rig.lastSequence());
        EXPECT_EQ(cv::norm(second->getCvFrame(), panorama, cv::NORM_INF), 0.0);
        for (auto& queue : rig.maskQueues) EXPECT_FALSE(queue->tryGet<ImgFrame>());
        // Any setter prepares again, with one new mask per output.
        rig.node->setMaxPanoramaSize(100000, 100000);
        rig.send(images, cameras);
        ASSERT_TRUE(rig.next());
        for (auto& queue : rig.maskQueues) EXPECT_TRUE(rig.next(queue));
        EXPECT_TRUE(rig.node->waitFor("Calibrated panorama composition fixed at", 2));
        EXPECT_EQ(rig.node->count("Calibrated panorama composition fixed at"), 2u);
    }
}

// A panorama larger than allowed is dropped with a debug line only, and so is a near-degenerate
// calibration that would ask for a canvas of gigabytes; neither is prepared, so a later group
// that fits is stitched.
TEST(StitchingNode, OversizedPanoramasAreDropped) {
    const auto pair = smallPair();
    const auto& cameras = pair.first;
    const auto& images = pair.second;
    Rig rig(2, [](Stitching& n) {
        n.setMaxPanoramaSize(100, 1000);
        n.setCameraModel(CameraModel::Perspective);
    });
    rig.send(images, cameras);
    EXPECT_TRUE(rig.node->waitFor("calibrated panorama exceeding the configured 100x1000 maximum"));

    // Focal lengths of 2e5 pixels on a plane, one camera also pitched: a canvas of about 1e10
    // pixels.
    auto degenerate = cameras;
    for (auto& t : degenerate) t.sourceIntrinsicMatrix[0][0] = t.sourceIntrinsicMatrix[1][1] = 2e5f;
    degenerate[1] = pinholeTransformation(160, 120, 2e5, yawPitch(20, 20), {});
    rig.node->setMaxPanoramaSize(4294967295u, 4294967295u);
    rig.send(images, degenerate);
    EXPECT_TRUE(rig.node->waitFor("calibrated panorama exceeding the canvas limit of"));
    rig.send(images, cameras);
    ASSERT_TRUE(rig.next());
    EXPECT_EQ(rig.sent, 3);
    EXPECT_FALSE(rig.out->tryGet<ImgFrame>());
    EXPECT_EQ(rig.node->count("warning"), 0u);
}

// A broken calibration or a frame of another size is refused with a warning, drops the group and
// prepares again from the next one.
TEST(StitchingNode, CalibratedGroupsThatChangeAreRejected) {
    const auto pair = smallPair();
    const auto& cameras = pair.first;
    const auto& images = pair.second;
    Rig rig(2);
    rig.send(images, cameras);
    ASSERT_TRUE(rig.next());

    auto nanRotation = cameras;
    nanRotation[0].extrinsics.rotationMatrix[1][1] = std::nanf("");
    rig.send(images, nanRotation);
    EXPECT_TRUE(rig.node->waitFor("Calibrated panorama stitching rejected the current input group: Calibrated panorama "
                                  "input 0 became distorted or changed its intrinsics, rotation, or size after "
                                  "preparation"));
    rig.send(images, nanRotation);
    EXPECT_TRUE(rig.node->waitFor(
        "Calibrated panorama stitching rejected the current input group: Rotation Matrix values should be finite."));

    // The frame shrinks while its transformation stays: refused, never read through the maps.
    rig.send(images, cameras);
    ASSERT_TRUE(rig.next());
    auto smaller = images;
    cv::resize(images[1], smaller[1], cv::Size(80, 60));
    rig.send(smaller, cameras);
    EXPECT_TRUE(rig.node->waitFor("Panorama input 1 changed its size from 160x120 to 80x60"));
    rig.send(images, cameras);
    ASSERT_TRUE(rig.next());
    EXPECT_TRUE(rig.node->waitFor("Calibrated panorama composition fixed at", 3));
    EXPECT_EQ(rig.node->count("Calibrated panorama composition fixed at"), 3u);
}

// Cameras pitched down 10 degrees on a cylinder: the panorama is levelled, and its extrinsics
// turn the panorama's Y axis back onto the cameras' mean Y axis.
TEST(StitchingNode, CylindricalPanoramaIsLevelled) {
    const testsupport::SphereScene scene(100.0);
    std::vector<ImgTransformation> cameras;
    std::vector<cv::Mat> images;
    cv::Vec3d meanY(0, 0, 0);
    for (double yaw : {-20.0, 20.0}) {
        const auto r = yawPitch(yaw, 10);
        cameras.push_back(pinholeTransformation(160, 120, 115, r, {}));
        images.push_back(scene.render(cameras.back()));
        meanY += cv::Vec3d(r(0, 1), r(1, 1), r(2, 1));
    }
    meanY /= cv::norm(meanY);
    Rig rig(2, [](Stitching& n) { n.setCameraModel(CameraModel::Cylindrical); });
    rig.send(images, cameras);
    const auto frame = rig.next();
    ASSERT_TRUE(frame);
    const auto& t = frame->transformation;
    EXPECT_EQ(t.getDistortionModel(), CameraModel::Cylindrical);
    const auto r = t.getExtrinsics().getRotationMatrix();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i][1], meanY[i], 1e-5) << i;
}

TEST(StitchingNode, GreyInputsGiveAColourPanorama) {
    const testsupport::SphereScene scene(100.0);
    const auto cameras = sphereCameras({-20, 20}, 160, 120, 115);
    std::vector<cv::Mat> images;
    for (const auto& t : cameras) {
        cv::Mat grey;
        cv::cvtColor(scene.render(t), grey, cv::COLOR_BGR2GRAY);
        images.push_back(grey);
    }
    Rig rig(2, [](Stitching& n) { n.setSeamFinder(Stitching::SeamFinder::NONE); });
    rig.send(images, cameras);
    const auto frame = rig.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getType(), ImgFrame::Type::BGR888i);
    std::vector<cv::Mat> channels;
    cv::split(frame->getCvFrame(), channels);
    EXPECT_EQ(cv::norm(channels[0], channels[2], cv::NORM_INF), 0.0);
    EXPECT_GT(cv::countNonZero(channels[1]), 0);
}

// The run loop ends on a group it cannot read, with the text naming the input; a message that
// is no group is skipped silently.
TEST(StitchingNode, UnreadableGroupsEndTheRun) {
    struct Case {
        std::function<std::shared_ptr<ADatatype>()> message;
        std::string error;
    };
    auto frame = [] {
        const auto t = pinholeTransformation(64, 48, 50, cv::Matx33d::eye(), {});
        return testsupport::stitchFrame(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(9)), t, 1, 1);
    };
    const std::vector<Case> cases{
        {[&] {
             auto group = std::make_shared<MessageGroup>();
             group->add("input0", frame());
             return group;
         },
         "Stitching input input1 is missing from the synchronized group"},
        {[&] {
             auto group = std::make_shared<MessageGroup>();
             group->add("input0", frame());
             group->add("input1", std::make_shared<Buffer>());
             return group;
         },
         "Stitching input input1 did not receive an ImgFrame"},
    };
    for (const auto& c : cases) {
        Pipeline pipeline(false);
        auto record = std::make_unique<StitchingProperties>();
        record->numInputs = 2;
        auto node = std::make_shared<Logged<Stitching>>(std::move(record));
        pipeline.add(node);
        auto in = node->inSync.createInputQueue(4, true);
        pipeline.start();
        in->send(std::make_shared<Buffer>());  // not a group: skipped
        in->send(c.message());
        EXPECT_TRUE(node->waitFor("Node threw exception, stopping the node. Exception message: " + c.error)) << c.error;
        EXPECT_EQ(node->count("warning"), 0u);
        pipeline.stop();
        pipeline.wait();
    }
}

TEST(StitchingNode, SourceMasksNeedTheCalibratedPanorama) {
    const auto pair = smallPair();
    const auto& cameras = pair.first;
    const auto& images = pair.second;
    Rig rig(2, {}, {"input1"});
    rig.send(images, cameras);
    ASSERT_TRUE(rig.next());
    rig.node->setUseInputCalibration(false);
    rig.send(images, cameras);
    EXPECT_TRUE(rig.node->waitFor("Stitching source masks require calibrated PANORAMA mode"));
}

TEST(StitchingNode, UnknownSourceMaskEndsTheRun) {
    Rig rig(2, {}, {"left"});
    EXPECT_TRUE(rig.node->waitFor("Stitching source mask key left is not an input"));
}

// The rendered floor through the node: the output's own transformation says where each pixel
// lies on the floor. A changed input is rejected once and the next group prepares again.
TEST(StitchingNode, PlanarProjectionOfRenderedFloor) {
    const testsupport::FloorScene floor;
    const std::vector<ImgTransformation> cameras{pinholeTransformation(320, 240, 250, yawPitch(-8, 55), {-30, 0, 0}),
                                                 pinholeTransformation(320, 240, 250, yawPitch(8, 55), {30, 0, 0})};
    std::vector<cv::Mat> images;
    for (const auto& t : cameras) images.push_back(floor.render(t));
    Rig rig(2, [](Stitching& n) {
        n.setMode(Stitching::Mode::PLANAR_PROJECTION);
        n.setPlane(Point3f(0, 100, 0), Point3f(0, -1, 0), LengthUnit::CENTIMETER);
    });
    rig.send(images, cameras);
    const auto frame = rig.next();
    ASSERT_TRUE(frame);
    const cv::Mat view = frame->getCvFrame();
    EXPECT_TRUE(rig.node->waitFor(
        fmt::format("Planar projection rendering {}x{} pixels relative to origin CAM_A", view.cols, view.rows)));
    EXPECT_EQ(frame->transformation.getExtrinsics().toCameraSocket, CameraBoardSocket::CAM_A);
    cv::Mat grey;
    cv::cvtColor(view, grey, cv::COLOR_BGR2GRAY);
    EXPECT_GT(testsupport::maskedPsnr(view, floor.render(frame->transformation), coveredBy(grey > 0)), 30.0);
    EXPECT_EQ(rig.node->count("Panorama stitching"), 0u);

    auto moved = cameras;
    moved[1].extrinsics.translation = Point3f(35, 0, 0);
    rig.send(images, moved);
    EXPECT_TRUE(rig.node->waitFor("Planar projection rejected the current input group: Input 1 transformation changed "
                                  "after the planar projection was prepared"));
    rig.send(images, moved);
    ASSERT_TRUE(rig.next());
    EXPECT_TRUE(rig.node->waitFor("Planar projection rendering", 2));
    EXPECT_EQ(rig.node->count("Planar projection rendering"), 2u);
}

TEST(StitchingNode, PlanarProjectionWithoutPlaneEndsTheRun) {
    const auto cameras = sphereCameras({-20, 20}, 64, 48, 50);
    Rig rig(2, [](Stitching& n) { n.setMode(Stitching::Mode::PLANAR_PROJECTION); });
    rig.send({cv::Mat(48, 64, CV_8UC3), cv::Mat(48, 64, CV_8UC3)}, cameras);
    EXPECT_TRUE(rig.node->waitFor("Stitching in PLANAR_PROJECTION mode needs a plane, set it with setPlane()"));
}

// Best-of-3 on textured overlaps: nothing for the first two registered groups, the third is
// emitted, later groups are composed without registering; any setter starts over.
TEST(StitchingNode, BestOfNEmitsOnTheNthRegistration) {
    const testsupport::SphereScene scene(200.0);
    const auto cameras = sphereCameras({-25, 5, 35});
    std::vector<cv::Mat> images;
    for (const auto& t : cameras) images.push_back(scene.render(t));
    Rig rig(3, [](Stitching& n) {
        n.setUseInputCalibration(false);
        n.setEstimationFrames(3);
    });
    for (int i = 0; i < 3; ++i) rig.send(images, cameras);
    const auto first = rig.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getSequenceNum(), rig.lastSequence());
    EXPECT_GT(first->getWidth(), 400u);
    EXPECT_TRUE(rig.node->waitFor("Panorama composition fixed at"));
    EXPECT_EQ(rig.node->count(
                  "Panorama stitching running in best-of-3 mode; waiting for 3 valid candidates before emitting panoramas"),
              1u);
    rig.send(images, cameras);
    const auto second = rig.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getSequenceNum(), rig.lastSequence());
    EXPECT_EQ(second->getWidth(), first->getWidth());

    rig.node->resetTransform();
    for (int i = 0; i < 3; ++i) rig.send(images, cameras);
    const auto again = rig.next();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getSequenceNum(), rig.lastSequence());
    // The line may follow the panorama out of the node.
    EXPECT_TRUE(rig.node->waitFor("Panorama composition fixed at", 2));
    EXPECT_EQ(rig.node->count("Panorama composition fixed at"), 2u);
    EXPECT_EQ(rig.node->count("warning"), 0u);
}

// An input that never overlaps: continuous mode stitches the other two and warns once; best-of-N
// never counts such a registration.
TEST(StitchingNode, InputThatNeverMatches) {
    const testsupport::SphereScene scene(200.0);
    const testsupport::SphereScene elsewhere(200.0, 1234);
    const auto cameras = sphereCameras({-20, 20, 180});
    std::vector<cv::Mat> images{scene.render(cameras[0]), scene.render(cameras[1]), elsewhere.render(cameras[2])};
    const std::string used = "Stitching used 2 of 3 inputs, the rest did not match confidently";
    const std::string warned = "Panorama stitching could not register all inputs from image content (reason: some "
                               "inputs did not match confidently)";
    {
        Rig rig(3, [](Stitching& n) {
            n.setUseInputCalibration(false);
            n.setContinuous(true);
        });
        rig.send(images, cameras);
        rig.send(images, cameras);
        for (int i = 0; i < 2; ++i) {
            const auto frame = rig.next();
            ASSERT_TRUE(frame);
            EXPECT_GT(frame->getWidth(), 320u);
        }
        EXPECT_TRUE(rig.node->waitFor(used, 2));
        EXPECT_EQ(rig.node->count(warned), 1u);
        EXPECT_EQ(rig.node->count("Panorama stitching running in continuous estimation mode"), 1u);
    }
    {
        Rig rig(3, [](Stitching& n) {
            n.setUseInputCalibration(false);
            n.setEstimationFrames(1);
        });
        rig.send(images, cameras);
        rig.send(images, cameras);
        EXPECT_TRUE(rig.node->waitFor(used, 2));
        EXPECT_EQ(rig.node->count(warned), 1u);
        EXPECT_FALSE(rig.out->tryGet<ImgFrame>());
    }
}
