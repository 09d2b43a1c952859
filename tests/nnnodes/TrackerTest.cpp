// The ObjectTracker node on the host: stable ids while objects move, which detections reach the
// tracker (threshold, labels, boxes outside the frame), normalised boxes and spatial points,
// and a configuration that comes before the first detection.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "nnnodes/NNFixtures.hpp"
#include "support/NodeLog.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/node/ObjectTracker.hpp"

using namespace tavk;
using namespace nntest;
using testsupport::Logged;

namespace {

// Size of the tracker frame and of the default frame that boxes are made on, so a shift in pixels
// becomes a fraction by dividing by 640 in x and by 480 in y.
constexpr std::uint32_t kWidth = 640, kHeight = 480;

// No pixels are filled in: the tests depend on the size, the transformation that places boxes on
// the frame, and the sequence number.
std::shared_ptr<ImgFrame> frame(std::int64_t sequence) {
    auto f = std::make_shared<ImgFrame>();
    f->setSize(kWidth, kHeight);
    f->setType(ImgFrame::Type::GRAY8);
    f->transformation = ImgTransformation(kWidth, kHeight);
    f->setSequenceNum(sequence);
    return f;
}

// The corners go through as given. Most tests pass fractions of the frame, while the "outside the
// frame" row passes pixels such as 700.
ImgDetection detection(std::uint32_t label, float confidence, float x0, float y0, float x1, float y1) {
    ImgDetection d;
    d.label = label;
    d.confidence = confidence;
    d.setOuterBoundingBox(x0, y0, x1, y1);
    return d;
}

// Sets no sequence number. The transformation is that of the tracker frame, and tests that need
// another one, or none, change it on the returned message.
std::shared_ptr<ImgDetections> detections(std::vector<ImgDetection> list) {
    auto message = std::make_shared<ImgDetections>();
    message->detections = std::move(list);
    message->transformation = ImgTransformation(kWidth, kHeight);
    return message;
}

// Runs one tracker node in its own pipeline, with a queue on each port the tests use. Members are
// destroyed in reverse order, so the queues and the node pointer go before the pipeline.
struct HostTracker {
    // The order matters: the node is added and put on the host, then the test's settings are
    // applied, and the queues are made before the pipeline starts. An empty function leaves the
    // node's defaults.
    explicit HostTracker(const std::function<void(node::ObjectTracker&)>& configure = {}) {
        tracker = std::make_shared<Logged<node::ObjectTracker>>();
        pipeline.add(tracker);
        tracker->setRunOnHost(true);
        if (configure) configure(*tracker);
        frames = tracker->inputTrackerFrame.createInputQueue();
        inputs = tracker->inputDetections.createInputQueue();
        detectionFrames = tracker->inputDetectionFrame.createInputQueue();
        configs = tracker->inputConfig.createInputQueue();
        // Non-blocking, so results that a test leaves unread do not hold the node up; only one
        // test reads the passed-on detection frames.
        out = tracker->out.createOutputQueue(16, false);
        passedDetectionFrames = tracker->passthroughDetectionFrame.createOutputQueue(16, false);
        pipeline.start();
    }
    ~HostTracker() {
        // The node can stop the pipeline by itself on an error, hence the check before stopping it
        // here.
        if (pipeline.isRunning()) pipeline.stop();
    }
    // One frame and one detection message go in and one result is awaited, which keeps the test in
    // step with the node. Callers check the result for null.
    std::shared_ptr<Tracklets> step(std::int64_t sequence, const std::shared_ptr<Buffer>& message) {
        frames->send(frame(sequence));
        inputs->send(message);
        return next<Tracklets>(*out);
    }
    Pipeline pipeline{false};
    std::shared_ptr<Logged<node::ObjectTracker>> tracker;
    std::shared_ptr<InputQueue> frames, inputs, detectionFrames, configs;
    std::shared_ptr<MessageQueue> out, passedDetectionFrames;
};

TEST(ObjectTrackerHost, IdsStayWhileObjectsMove) {
    HostTracker host;
    // The id each label had when it first appeared.
    std::map<std::int32_t, std::int32_t> idOfLabel;
    for (int n = 0; n < 20; ++n) {
        // By the last round the shift is 6 * 19 = 114 pixels: box 1 has moved right by 114/640 =
        // 0.178 to x 0.278..0.478, box 2 up by 114/480 = 0.2375 to y 0.2625..0.4625. Both are
        // still inside the frame and apart from each other.
        const float shift = 6.0f * n;
        const auto tracklets = host.step(n, detections({detection(1, 0.9f, 0.1f + shift / kWidth, 0.2f, 0.3f + shift / kWidth, 0.5f),
                                                         detection(2, 0.8f, 0.6f, 0.5f - shift / kHeight, 0.8f, 0.7f - shift / kHeight)}));
        ASSERT_TRUE(tracklets);
        EXPECT_EQ(tracklets->getSequenceNum(), n);
        for (const auto& t : tracklets->tracklets) {
            EXPECT_TRUE((t.roi.hasNormalized && t.roi.normalized) || t.roi.x + t.roi.width <= 1.0f);
            // emplace leaves an existing entry alone, so the comparison below is with the first id
            // seen, not the previous one.
            const auto [it, fresh] = idOfLabel.emplace(t.label, t.id);
            EXPECT_EQ(it->second, t.id) << "label " << t.label << " frame " << n;
        }
    }
    EXPECT_EQ(idOfLabel.size(), 2u);
    EXPECT_NE(idOfLabel[1], idOfLabel[2]);
}

TEST(ObjectTrackerHost, WhichDetectionsAreTracked) {
    struct Row {
        const char* name;
        std::function<void(node::ObjectTracker&)> configure;
        std::vector<ImgDetection> list;
        std::vector<std::int32_t> labels;  ///< of the tracklets that come out
    };
    // A confidence equal to the threshold is accepted (0.5) and one just below is not (0.4999). A
    // box starting at x = 700 lies wholly beyond the 640 pixel width. With nothing accepted a
    // message still comes out, holding no tracklets.
    const std::vector<Row> rows{
        {"threshold edge", [](auto& t) { t.setTrackerThreshold(0.5f); },
         {detection(1, 0.5f, 0.1f, 0.1f, 0.3f, 0.3f), detection(2, 0.4999f, 0.5f, 0.5f, 0.7f, 0.7f)}, {1}},
        {"label filter", [](auto& t) { t.setDetectionLabelsToTrack({1}); },
         {detection(1, 0.9f, 0.1f, 0.1f, 0.3f, 0.3f), detection(2, 0.9f, 0.5f, 0.5f, 0.7f, 0.7f)}, {1}},
        {"outside the frame", {}, {detection(1, 0.9f, 700, 10, 800, 100), detection(2, 0.9f, 100, 100, 200, 200)}, {2}},
        {"nothing accepted", [](auto& t) { t.setTrackerThreshold(0.95f); }, {detection(1, 0.9f, 0.1f, 0.1f, 0.3f, 0.3f)}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new tracker for each row, so settings and ids do not carry over.
        HostTracker host(row.configure);
        // The labels must be right from the first round on, not only once the tracklet has
        // settled.
        for (int n = 0; n < 3; ++n) {
            const auto tracklets = host.step(n, detections(row.list));
            ASSERT_TRUE(tracklets);
            std::vector<std::int32_t> labels;
            for (const auto& t : tracklets->tracklets) labels.push_back(t.label);
            EXPECT_EQ(labels, row.labels);
        }
    }
}

TEST(ObjectTrackerHost, NormalisedBoxesAndSpatialPoints) {
    HostTracker host;
    auto spatial = std::make_shared<SpatialImgDetections>();
    SpatialImgDetection d;
    d.label = 4;
    d.confidence = 0.9f;
    d.setOuterBoundingBox(0.25f, 0.25f, 0.5f, 0.75f);
    d.spatialCoordinates = Point3f(100.0f, -50.0f, 1500.0f);
    spatial->detections = {d};
    spatial->transformation = ImgTransformation(kWidth, kHeight);
    std::shared_ptr<Tracklets> tracklets;
    // The same message is sent each time, and only the last round's tracklets are examined.
    for (int n = 0; n < 3; ++n) tracklets = host.step(n, spatial);
    ASSERT_TRUE(tracklets);
    ASSERT_EQ(tracklets->tracklets.size(), 1u);
    const auto& t = tracklets->tracklets.front();
    EXPECT_NEAR(t.roi.x, 0.25f, 0.01f);
    EXPECT_NEAR(t.roi.y + t.roi.height, 0.75f, 0.01f);
    EXPECT_NEAR(t.spatialCoordinates.z, 1500.0f, 1.0f);
}

// Boxes made on another frame of the same source (here its lower right quarter, scaled up) are
// moved into the tracker frame's pixels; boxes made on the tracker frame itself stay where they are.
TEST(ObjectTrackerHost, BoxesFromAnotherFrameOfTheSource) {
    struct Row {
        const char* name;
        ImgTransformation made;
        std::array<float, 4> roi;  ///< x, y, width, height, normalised to the tracker frame
    };
    // In the second row the box covers 0..320 by 0..240 pixels of the scaled crop. Undoing the
    // scale gives 0..160 by 0..120, and adding the crop's corner gives 320..480 by 240..360.
    // Divided by 640 and 480, that is x 0.5, y 0.5, width 0.25 and height 0.25.
    const std::vector<Row> rows{
        {"tracker frame", ImgTransformation(kWidth, kHeight), {0.0f, 0.0f, 0.5f, 0.5f}},
        {"quarter crop scaled up",
         ImgTransformation(kWidth, kHeight).addCrop(kWidth / 2, kHeight / 2, kWidth / 2, kHeight / 2).addScale(2.0f, 2.0f),
         {0.5f, 0.5f, 0.25f, 0.25f}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostTracker host;
        auto message = detections({detection(1, 0.9f, 0.0f, 0.0f, 0.5f, 0.5f)});
        message->transformation = row.made;
        std::shared_ptr<Tracklets> tracklets;
        for (int n = 0; n < 3; ++n) tracklets = host.step(n, message);
        ASSERT_TRUE(tracklets);
        ASSERT_EQ(tracklets->tracklets.size(), 1u);
        const auto& roi = tracklets->tracklets.front().roi;
        EXPECT_NEAR(roi.x, row.roi[0], 0.01f);
        EXPECT_NEAR(roi.y, row.roi[1], 0.01f);
        EXPECT_NEAR(roi.width, row.roi[2], 0.01f);
        EXPECT_NEAR(roi.height, row.roi[3], 0.01f);
    }
}

TEST(ObjectTrackerHost, ConfigurationBeforeTheFirstDetectionWaitsForTheTracker) {
    HostTracker host;
    // Sent while no tracklet exists yet, so id 7 names nothing.
    host.configs->send(std::make_shared<ObjectTrackerConfig>(ObjectTrackerConfig().forceRemoveID(7)));
    // Frames with no detections before the tracker starts: empty tracklets, the node keeps running.
    EXPECT_TRUE(host.step(0, detections({}))->tracklets.empty());
    // The first real detection arrives in round 1, with the configuration already sent.
    for (int n = 1; n < 4; ++n) ASSERT_TRUE(host.step(n, detections({detection(1, 0.9f, 0.1f, 0.1f, 0.3f, 0.3f)})));
    EXPECT_TRUE(host.pipeline.isRunning());
    // An exception inside the node would show up in its log, which the Logged wrapper captures.
    EXPECT_FALSE(host.tracker->sink->contains("Node threw exception"));
}

// Detections without a transformation are placed by the detection frame's, which is then passed
// on; when that frame has none either, the node stops the pipeline.
TEST(ObjectTrackerHost, DetectionsWithoutATransformation) {
    auto untransformed = detections({detection(1, 0.9f, 0.1f, 0.1f, 0.3f, 0.3f)});
    untransformed->transformation.reset();
    {
        HostTracker host;
        // Number 7 differs from the tracker frame's 0, so the check below shows which of the two
        // frames was passed on.
        host.detectionFrames->send(frame(7));
        ASSERT_TRUE(host.step(0, untransformed));
        EXPECT_EQ(next<ImgFrame>(*host.passedDetectionFrames)->getSequenceNum(), 7);
        EXPECT_TRUE(host.pipeline.isRunning());
    }
    {
        HostTracker host;
        auto bare = frame(7);
        // A default-made transformation replaces the one from frame() and counts as not set.
        bare->transformation = ImgTransformation();
        host.detectionFrames->send(bare);
        // Sent by hand instead of through step(), which would wait for tracklets although the node
        // stops with an error.
        host.frames->send(frame(0));
        host.inputs->send(untransformed);
        EXPECT_TRUE(host.tracker->sink->waitFor("ImgTransformation must be set on either inputDetections or inputDetectionFrame"));
    }
}

TEST(ObjectTrackerSettings, Clamps) {
    // The setters are tried on a node outside any pipeline.
    node::ObjectTracker tracker;
    tracker.setSpatialAssociationWeight(1.5f);
    tracker.setSpatialDistanceThreshold(0.0f);
    tracker.setSpatialDepthAwareScale(-2.0f);
    EXPECT_EQ(tracker.properties.spatialAssociationWeight, 1.0f);
    // The distance threshold has a floor of 0.001, so zero is raised instead of kept.
    EXPECT_EQ(tracker.properties.spatialDistanceThreshold, 0.001f);
    EXPECT_EQ(tracker.properties.spatialDepthAwareScale, 0.0f);
    // The weight is held to 0..1: 1.5 gave the upper end above, -1 gives the lower one.
    tracker.setSpatialAssociationWeight(-1.0f);
    EXPECT_EQ(tracker.properties.spatialAssociationWeight, 0.0f);
}

}  // namespace
