// The AprilTag, EdgeDetector and FeatureTracker nodes: their ports, setters and records, where
// AprilTag runs for each platform, the rectangle conversions, and AprilTag's host loop on a
// pipeline without a device, against the corners of the markers the emulator's poster draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "support/EmulatedSession.hpp"
#include "support/ErrorText.hpp"
#include "support/NodeLog.hpp"
#include "tavk/emulator/Scene.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/node/AprilTag.hpp"
#include "tavk/pipeline/node/CvRect.hpp"
#include "tavk/pipeline/node/EdgeDetector.hpp"
#include "tavk/pipeline/node/FeatureTracker.hpp"
#include "tavk/serialization/Serialize.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using tavk::test::errorOf;
using testsupport::Logged;

// Writes the record as JSON text and parses it back, so the tests look at what serialization emits
// rather than at the C++ fields. A field the serializer leaves out shows up as a missing key.
template <class Record>
nlohmann::json jsonOf(const Record& record) {
    std::vector<std::uint8_t> text;
    utility::serialize(record, text, SerializationType::JSON_TEXT);
    return nlohmann::json::parse(text.begin(), text.end());
}

// One expected port. The waits flag is compared for inputs only, so output rows carry false as a
// filler.
struct PortRow {
    std::string name;
    bool input;
    DatatypeEnum type;
    bool waits;
};

// Walks the rows with one cursor for inputs and one for outputs. The order among inputs and the
// order among outputs are therefore checked, but not how the two kinds are mixed in the table. A
// failed ASSERT leaves this function only; the calling test goes on to its next statement.
void expectPorts(const Node& node, const std::vector<PortRow>& rows) {
    const auto inputs = node.getInputRefs();
    // The graph core's own event output comes first on every node.
    auto outputs = node.getOutputRefs();
    // The list is a local copy, so erasing the event output here changes nothing in the node.
    // Without this step every output row would be compared with the port before it.
    std::erase_if(outputs, [](const Node::Output* o) { return o->getName() == "pipelineEventOutput"; });
    std::size_t in = 0, out = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.input) {
            // Checked before indexing, so a node with too few inputs ends the call here instead of
            // reading past the vector.
            ASSERT_LT(in, inputs.size());
            const auto& port = *inputs[in++];
            EXPECT_EQ(port.getName(), row.name);
            EXPECT_EQ(port.getGroup(), "");
            // All inputs share the same queue settings, four messages and not blocking; only the
            // wait flag differs from row to row.
            EXPECT_EQ(port.getMaxSize(), 4u);
            EXPECT_FALSE(port.getBlocking());
            EXPECT_EQ(port.getWaitForMessage(), row.waits);
            ASSERT_EQ(port.getPossibleDatatypes().size(), 1u);
            EXPECT_EQ(port.getPossibleDatatypes()[0].datatype, row.type);
            EXPECT_FALSE(port.getPossibleDatatypes()[0].descendants);
        } else {
            ASSERT_LT(out, outputs.size());
            const auto& port = *outputs[out++];
            EXPECT_EQ(port.getName(), row.name);
            EXPECT_EQ(port.getGroup(), "");
            ASSERT_EQ(port.getPossibleDatatypes().size(), 1u);
            EXPECT_EQ(port.getPossibleDatatypes()[0].datatype, row.type);
            EXPECT_FALSE(port.getPossibleDatatypes()[0].descendants);
        }
    }
    // Both cursors must have reached the end, so a port that the table does not list fails too.
    EXPECT_EQ(in, inputs.size());
    EXPECT_EQ(out, outputs.size());
}

TEST(VisionNodes, PortsInDeclarationOrder) {
    using D = DatatypeEnum;
    // The temporary node lives until the whole call has finished, which keeps the port pointers
    // taken inside valid. Unlike the other two nodes, AprilTag does not wait on inputImage.
    expectPorts(node::AprilTag(), {{"inputConfig", true, D::AprilTagConfig, false},
                                   {"inputImage", true, D::ImgFrame, false},
                                   {"out", false, D::AprilTags, false},
                                   {"outConfig", false, D::AprilTagConfig, false},
                                   {"passthroughInputImage", false, D::ImgFrame, false}});
    expectPorts(node::EdgeDetector(), {{"inputConfig", true, D::EdgeDetectorConfig, false},
                                       {"inputImage", true, D::ImgFrame, true},
                                       {"outputImage", false, D::ImgFrame, false},
                                       {"passthroughInputImage", false, D::ImgFrame, false}});
    expectPorts(node::FeatureTracker(), {{"inputConfig", true, D::FeatureTrackerConfig, false},
                                         {"inputImage", true, D::ImgFrame, true},
                                         {"outputFeatures", false, D::TrackedFeatures, false},
                                         {"passthroughInputImage", false, D::ImgFrame, false}});
    EXPECT_STREQ(node::AprilTag().getName(), "AprilTag");
    EXPECT_STREQ(node::EdgeDetector().getName(), "EdgeDetector");
    EXPECT_STREQ(node::FeatureTracker().getName(), "FeatureTracker");
    EXPECT_FALSE(node::EdgeDetector().runOnHost());
    EXPECT_FALSE(node::FeatureTracker().runOnHost());
}

TEST(VisionNodes, RecordsCarryTheSettersAndTheEditedInitialConfiguration) {
    node::AprilTag tag;
    tag.setWaitForConfigInput(true);
    tag.setNumThreads(6);
    tag.initialConfig->quadDecimate = 2;
    tag.initialConfig->setFamily(AprilTagConfig::Family::TAG_25H9);
    // getProperties() is reached through the DeviceNode base and its result cast down to the
    // concrete record. It is called after the setters and the edits to initialConfig, because
    // those are what the record must show.
    auto& tagRecord = static_cast<AprilTagProperties&>(static_cast<DeviceNode&>(tag).getProperties());
    EXPECT_TRUE(tag.getWaitForConfigInput());
    EXPECT_EQ(tag.getNumThreads(), 6);
    EXPECT_EQ(tagRecord.numThreads, 6);
    const auto tagJson = jsonOf(tagRecord);
    EXPECT_TRUE(tagJson.at("inputConfigSync").get<bool>());
    EXPECT_EQ(tagJson.at("initialConfig").at("quadDecimate"), 2);
    // The family is written as a number, 2 for TAG_25H9, and not as its name.
    EXPECT_EQ(tagJson.at("initialConfig").at("family"), 2);
    // The thread count stays on the host.
    EXPECT_FALSE(tagJson.contains("numThreads"));
    // Only inputConfigSync and initialConfig are written, so a newly serialized field fails here
    // until the test is brought up to date.
    EXPECT_EQ(tagJson.size(), 2u);

    node::EdgeDetector edges;
    edges.setMaxOutputFrameSize(640 * 400);
    edges.setNumFramesPool(2);
    // The horizontal kernel is one row of three and the vertical one three rows of one. The
    // different shapes make a swapped or transposed kernel visible in the JSON below.
    edges.initialConfig->setSobelFilterKernels({{1, 0, -1}}, {{1}, {0}, {-1}});
    const auto edgeJson = jsonOf(static_cast<EdgeDetectorProperties&>(static_cast<DeviceNode&>(edges).getProperties()));
    EXPECT_EQ(edgeJson.at("outputFrameSize"), 640 * 400);
    EXPECT_EQ(edgeJson.at("numFramesPool"), 2);
    EXPECT_EQ(edgeJson.at("initialConfig").at("config").at("sobelFilterHorizontalKernel"),
              nlohmann::json({{1, 0, -1}}));
    EXPECT_EQ(edgeJson.at("initialConfig").at("config").at("sobelFilterVerticalKernel"),
              nlohmann::json({{1}, {0}, {-1}}));

    node::FeatureTracker tracker;
    tracker.setHardwareResources(2, 2);
    tracker.initialConfig->setNumTargetFeatures(64).setMotionEstimator(false);
    const auto trackerJson =
        jsonOf(static_cast<FeatureTrackerProperties&>(static_cast<DeviceNode&>(tracker).getProperties()));
    EXPECT_EQ(trackerJson.at("numShaves"), 2);
    EXPECT_EQ(trackerJson.at("numMemorySlices"), 2);
    EXPECT_EQ(trackerJson.at("initialConfig").at("cornerDetector").at("numTargetFeatures"), 64);
    EXPECT_FALSE(trackerJson.at("initialConfig").at("motionEstimator").at("enable").get<bool>());
}

TEST(VisionNodes, ConstructedFromARecordStartsFromItsConfiguration) {
    // The record is filled in first and then moved into the node, which takes ownership; the
    // values can be read back only through the node after that.
    auto record = std::make_unique<AprilTagProperties>();
    record->initialConfig.maxHammingDistance = 2;
    record->numThreads = 3;
    node::AprilTag tag(std::move(record));
    EXPECT_EQ(tag.initialConfig->maxHammingDistance, 2);
    EXPECT_EQ(tag.getNumThreads(), 3);

    auto features = std::make_unique<FeatureTrackerProperties>();
    features->initialConfig.cornerDetector.numTargetFeatures = 10;
    EXPECT_EQ(node::FeatureTracker(std::move(features)).initialConfig->cornerDetector.numTargetFeatures, 10);
    auto kernels = std::make_unique<EdgeDetectorProperties>();
    kernels->initialConfig.setSobelFilterKernels({{1}}, {{2}});
    // The two kernels hold different values, 1 and 2, so reading the horizontal one by mistake
    // would not pass.
    EXPECT_EQ(node::EdgeDetector(std::move(kernels)).initialConfig->getConfigData().sobelFilterVerticalKernel,
              (std::vector<std::vector<std::int32_t>>{{2}}));
}

// Where AprilTag runs: on QRNC4 devices, else on the host.
class AprilTagPlacement : public testing::TestWithParam<std::pair<std::string, bool>> {};

TEST_P(AprilTagPlacement, FollowsThePlatform) {
    const auto& [profile, onHost] = GetParam();
    // Declared before the node so that it is destroyed after it: locals go in reverse order, and
    // the node may still refer to the session's device. An empty profile leaves the session null
    // and the node without a device.
    std::unique_ptr<test::ProfileSession> session;
    if (!profile.empty()) session = std::make_unique<test::ProfileSession>(profile);
    auto tag = std::make_shared<Logged<node::AprilTag>>(session ? session->device : nullptr);
    tag->buildInternal();  // what node creation runs
    EXPECT_EQ(tag->runOnHost(), onHost);
    // The placement is also checked through the log line, whose text must match exactly, including
    // the lower-case true or false.
    EXPECT_TRUE(tag->sink->waitFor(std::string("info AprilTag node running on host: ") + (onHost ? "true" : "false")));
}

// Test names may hold only letters, digits and underscores, so the name is cut before the hyphen:
// "qrnc2-poe" becomes "qrnc2". The empty profile needs a word of its own because an empty name is
// not accepted. A new profile must differ from the others in its first five characters.
INSTANTIATE_TEST_SUITE_P(
    Platforms, AprilTagPlacement,
    testing::Values(std::make_pair(std::string("qrnc2-poe"), true), std::make_pair(std::string("qrnc3-poe"), true),
                    std::make_pair(std::string("qrnc4-poe"), false), std::make_pair(std::string(), true)),
    [](const auto& info) { return info.param.first.empty() ? std::string("none") : info.param.first.substr(0, 5); });

TEST(VisionNodes, RectanglesToAndFromOpenCv) {
    struct Case {
        Rect rect;
        cv::Rect expected;
    };
    // Coordinates are cut towards zero, not floored: 10.9 gives 10, while -1.7 gives -1 and -0.5
    // gives 0, where flooring would give -2 and -1. The last case says explicitly that it is not
    // normalized, so its small values count as pixels and all become 0.
    for (const auto& c : {Case{Rect(10.9f, 20.2f, 30.5f, 40.99f), cv::Rect(10, 20, 30, 40)},
                          Case{Rect(-1.7f, -0.5f, 5.5f, 2.0f), cv::Rect(-1, 0, 5, 2)},
                          Case{Rect(0.1f, 0.1f, 0.5f, 0.5f, false), cv::Rect(0, 0, 0, 0)}}) {
        EXPECT_EQ(node::toCvRect(c.rect), c.expected);
    }
    const std::string normalized = "tavk::Rect must not be normalized in conversion to cv::Rect";
    // No flag is given here, and values that stay within 0 to 1 are taken as normalized, which the
    // conversion refuses.
    EXPECT_EQ(errorOf([] { node::toCvRect(Rect(0.1f, 0.2f, 0.3f, 0.4f)); }), normalized);
    // An explicit flag outweighs the values: 10 to 40 look like pixels, yet the rectangle is
    // refused.
    EXPECT_EQ(errorOf([] { node::toCvRect(Rect(10.0f, 20.0f, 30.0f, 40.0f, true)); }), normalized);
    // Counts as pixels: x + width passes 1.
    EXPECT_EQ(node::toCvRect(Rect(0.5f, 0.0f, 0.6f, 0.5f)), cv::Rect(0, 0, 0, 0));

    // The way back copies the four integers and leaves both flags false, so the result does not
    // claim to have been marked either way.
    const Rect back = node::fromCvRect(cv::Rect(3, 4, 5, 6));
    EXPECT_EQ(std::make_tuple(back.x, back.y, back.width, back.height), std::make_tuple(3.0f, 4.0f, 5.0f, 6.0f));
    EXPECT_FALSE(back.hasNormalized);
    EXPECT_FALSE(back.normalized);
}

// ---- AprilTag's host loop on a pipeline without a device ----

constexpr std::uint32_t kWidth = 640, kHeight = 400;
// The last two values are the centre of the pixel grid, (640 - 1) / 2 and (400 - 1) / 2. Rendering
// and the expected corners must use these same intrinsics, or the one-pixel tolerance means
// nothing.
const emulator::Intrinsics kIntrinsics{470.0f, 470.0f, 319.5f, 199.5f};

// Draws the poster as it stands at timeS and packs it as grey, one byte per pixel, so the stride
// equals the width and the payload is 640 × 400 = 256000 bytes. The sequence number lets a test
// tie each result to its frame.
std::shared_ptr<ImgFrame> posterFrame(double timeS, std::int64_t sequence) {
    const auto bgr = emulator::Scene::tags().renderBgr(kIntrinsics, kWidth, kHeight, timeS);
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(ImgFrame::Type::GRAY8);
    frame->setSize(kWidth, kHeight);
    frame->setStride(kWidth);
    frame->setSequenceNum(sequence);
    frame->setData(emulator::bgrToGray(bgr, kWidth, kHeight));
    return frame;
}

// Every poster marker found once, each corner within a pixel of where it was drawn.
void expectPosterTags(const AprilTags& found, double timeS) {
    const auto poster = emulator::TagPoster::standard();
    // Equal counts, together with the lookup of each drawn id below, leave no room for extra or
    // repeated detections as long as the poster's ids differ.
    ASSERT_EQ(found.aprilTags.size(), poster.tags.size());
    for (const auto& drawn : poster.tags) {
        SCOPED_TRACE(drawn.id);
        const auto match = std::find_if(found.aprilTags.begin(), found.aprilTags.end(),
                                        [&](const AprilTag& t) { return t.id == drawn.id; });
        ASSERT_NE(match, found.aprilTags.end());
        // Zero means the code was read without correcting a single bit, as a cleanly rendered
        // marker should be.
        EXPECT_EQ(match->hamming, 0);
        const auto truth = poster.cornersOf(drawn, kIntrinsics, timeS);
        // Listed clockwise from the top left, because the drawn corners are compared index by
        // index; another order would report distances of a whole marker side.
        const Point2f corners[] = {match->topLeft, match->topRight, match->bottomRight, match->bottomLeft};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(corners[i].x, truth[i][0], 1.0) << "corner " << i;
            EXPECT_NEAR(corners[i].y, truth[i][1], 1.0) << "corner " << i;
        }
    }
}

TEST(AprilTagOnHost, ADevicelessPipelineRunsTheDetector) {
    Pipeline p(false);
    auto tag = p.create<node::AprilTag>();
    // The rest of the test relies on the host loop, so it stops here if the node has been placed
    // elsewhere.
    ASSERT_TRUE(tag->runOnHost());
    tag->initialConfig->quadDecimate = 2;
    // All queues are connected before the pipeline starts, so the outputs of the first frame
    // already have somewhere to go.
    auto images = tag->inputImage.createInputQueue();
    auto results = tag->out.createOutputQueue(8, false);
    auto configs = tag->outConfig.createOutputQueue(8, false);
    auto passthrough = tag->passthroughInputImage.createOutputQueue(8, false);
    p.start();

    // A frame the detector cannot read is dropped; the node goes on.
    auto depth = std::make_shared<ImgFrame>();
    // The layout is consistent: 4 pixels of 2 bytes make the stride of 8, and 4 rows make 32
    // bytes. The frame is thus refused for its type and not for a short payload.
    depth->setType(ImgFrame::Type::RAW16).setSize(4, 4).setStride(8);
    depth->setData(std::vector<std::uint8_t>(32));
    images->send(depth);

    // Each frame is sent only after the outputs of the one before have been read, so frames do not
    // pile up in the small non-blocking input queue. The results are read in order, so an output
    // for the depth frame would arrive first and fail the check for sequence number 100.
    for (int i = 0; i < 3; ++i) {
        // Times 0, 0.7 and 1.4 seconds. The same time must go to the rendering and to the expected
        // corners.
        const double time = 0.7 * i;
        images->send(posterFrame(time, 100 + i));
        bool timedOut = false;
        const auto found = results->get<AprilTags>(30s, timedOut);
        ASSERT_FALSE(timedOut);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->getSequenceNum(), 100 + i);
        expectPosterTags(*found, time);
        const auto used = configs->get<AprilTagConfig>(30s, timedOut);
        ASSERT_TRUE(used);
        // The configuration sent out with the result is the edited initial one, as nothing was
        // sent to inputConfig.
        EXPECT_EQ(used->quadDecimate, 2);
        EXPECT_EQ(passthrough->get<ImgFrame>(30s, timedOut)->getSequenceNum(), 100 + i);
    }
    // Shows that the unreadable frame did not bring the pipeline down.
    EXPECT_TRUE(p.isRunning());
    p.stop();
}

TEST(AprilTagOnHost, WaitsForAConfigurationWithEveryFrameWhenAsked) {
    Pipeline p(false);
    auto tag = p.create<node::AprilTag>();
    // Set before the start, so the loop already asks for a configuration when its first frame
    // comes in.
    tag->setWaitForConfigInput(true);
    tag->setNumThreads(2);
    auto images = tag->inputImage.createInputQueue();
    auto configs = tag->inputConfig.createInputQueue();
    auto results = tag->out.createOutputQueue(8, false);
    auto used = tag->outConfig.createOutputQueue(8, false);
    p.start();

    images->send(posterFrame(0.0, 1));
    // Nothing is detected until the frame's configuration arrives.
    std::this_thread::sleep_for(300ms);
    // The pause gives a node that went ahead with its initial configuration time to put out a
    // result, which would be counted here.
    EXPECT_EQ(results->getSize(), 0u);
    auto config = std::make_shared<AprilTagConfig>();
    // 0.5 has an exact float value, so the comparison at the end can ask for equality.
    config->decodeSharpening = 0.5f;
    config->quadDecimate = 1;
    configs->send(config);
    bool timedOut = false;
    const auto found = results->get<AprilTags>(30s, timedOut);
    ASSERT_TRUE(found);
    expectPosterTags(*found, 0.0);
    // Finding the sent value on outConfig shows that the detection used the message and not the
    // initial configuration.
    EXPECT_EQ(used->get<AprilTagConfig>(30s, timedOut)->decodeSharpening, 0.5f);
    p.stop();
}

}  // namespace
