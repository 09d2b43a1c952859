// The composite stereo nodes: NeuralAssistedStereo's platform check, tuned children and two
// wirings, and ToFStereoFusion's fixed graph, argument checks and camera requests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "depth/DepthDevices.hpp"
#include "support/ErrorText.hpp"
#include "support/LibraryLogCapture.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/NeuralAssistedStereo.hpp"
#include "tavk/pipeline/node/beta/ToFStereoFusion.hpp"
#include "tavk/properties/StereoDepthProperties.hpp"
#include "tavk/properties/SystemProperties.hpp"
#include "tavk/serialization/Serialize.hpp"

namespace {

using namespace tavk;
using namespace tavk::node;
using namespace tavk::test;
using tavk::beta::node::ToFStereoFusion;
using M = DeviceModelZoo;

// Compares addresses, not port names, so a same-named input of another node does not count. It
// sees direct links only: a path that runs through a node in between gives false.
bool linked(Node::Output& output, Node::Input& input) {
    for (const auto& connection : output.getConnections())
        if (connection.input == &input) return true;
    return false;
}

// Sets the profile alone and leaves the other fields at their defaults. A caller that needs more,
// such as another platform code, changes the returned spec before it makes the device from it.
DepthDeviceSpec profile(const char* name) {
    DepthDeviceSpec spec;
    spec.profile = name;
    return spec;
}

// The tuned values, read from a StereoDepth record.
void expectTunedStereo(const StereoDepthConfig& c, const std::string& where) {
    // The same checks run on a host-side config and on one decoded from the schema, so the trace
    // tells which of the two failed.
    SCOPED_TRACE(where);
    EXPECT_EQ(c.getConfidenceThreshold(), 250);
    EXPECT_EQ(c.getLeftRightCheckThreshold(), 3);
    EXPECT_EQ(c.getMedianFilter(), StereoDepthConfig::MedianFilter::MEDIAN_OFF);
    EXPECT_TRUE(c.algorithmControl.enableLeftRightCheck);
    EXPECT_TRUE(c.algorithmControl.enableExtended);
    EXPECT_TRUE(c.algorithmControl.enableSubpixel);
    EXPECT_FALSE(c.algorithmControl.enableSwLeftRightCheck);
    EXPECT_EQ(c.algorithmControl.numInvalidateEdgePixels, 100);
    EXPECT_EQ(c.censusTransform.noiseThresholdOffset, 0);
    EXPECT_EQ(c.censusTransform.noiseThresholdScale, -96);
    EXPECT_EQ(c.confidenceMetrics.flatnessConfidenceThreshold, 4);
    EXPECT_EQ(c.confidenceMetrics.flatnessConfidenceWeight, 2);
    EXPECT_EQ(c.confidenceMetrics.motionVectorConfidenceWeight, 16);
    EXPECT_EQ(c.confidenceMetrics.occlusionConfidenceWeight, 14);
    // Both penalties are fixed numbers with their adaptive mode off, so each default has to be
    // checked together with its switch.
    EXPECT_EQ(c.costAggregation.p1Config.defaultValue, 16);
    EXPECT_FALSE(c.costAggregation.p1Config.enableAdaptive);
    EXPECT_EQ(c.costAggregation.p2Config.defaultValue, 65);
    EXPECT_FALSE(c.costAggregation.p2Config.enableAdaptive);
    EXPECT_FALSE(c.costMatching.enableSwConfidenceThresholding);
    const auto& post = c.postProcessing;
    EXPECT_TRUE(post.adaptiveMedianFilter.enable);
    // The limits 0 and 255 span the whole range of an 8-bit pixel, so no grey level lies outside
    // them.
    EXPECT_EQ(post.brightnessFilter.maxBrightness, 255);
    EXPECT_EQ(post.brightnessFilter.minBrightness, 0);
    EXPECT_EQ(post.decimationFilter.decimationFactor, 1u);
    EXPECT_TRUE(post.holeFilling.enable);
    EXPECT_EQ(post.holeFilling.fillConfidenceThreshold, 245);
    EXPECT_EQ(post.holeFilling.highConfidenceThreshold, 235);
    EXPECT_EQ(post.holeFilling.minValidDisparity, 1);
    EXPECT_FALSE(post.spatialFilter.enable);
    EXPECT_TRUE(post.speckleFilter.enable);
}

// Decodes the serialized properties of the first node with this name, in the order of the schema's
// node map. The caller must pick the Record type that belongs to the node, since the bytes are
// read as that type without a check here. A name shared by two nodes would give only the first.
template <class Record>
Record decodedRecordOf(const PipelineSchema& schema, const std::string& name) {
    for (const auto& [id, node] : schema.nodes) {
        if (node.name == name) {
            Record record;
            utility::deserialize<SerializationType::LIBNOP_BYTES>(node.properties, record);
            return record;
        }
    }
    // The fatal gtest macros return without a value and so cannot be used in a function that
    // returns a Record. The failure is noted and a default record goes back, so the caller's own
    // checks may then fail as well.
    ADD_FAILURE() << "no node " << name << " in the schema";
    return {};
}

// The constructor itself makes the platform check, so building a node on the stack is enough to
// provoke it. The defaults are then read from a node without a device.
TEST(NeuralAssistedStereo, PlatformCheck) {
    const std::string refused = "NeuralAssistedStereo node is not supported on QRNC2 devices.";
    DepthDevice qrnc2(profile("qrnc2-stereo"));
    auto qrnc3Spec = profile("qrnc2-stereo");
    // The profile stays the same and only the platform code changes, which shows that code 3 is
    // refused too, and with the very same text.
    qrnc3Spec.platformCode = 3;
    DepthDevice qrnc3(qrnc3Spec);
    EXPECT_EQ(errorOf([&] { NeuralAssistedStereo node(qrnc2.device); }), refused);
    EXPECT_EQ(errorOf([&] { NeuralAssistedStereo node(qrnc3.device); }), refused);
    DepthDevice qrnc4(qrnc4Full());
    EXPECT_EQ(errorOf([&] { NeuralAssistedStereo node(qrnc4.device); }), "no error");
    // With no device there is no platform to refuse, and the tuned values must already be in place
    // before any build call.
    NeuralAssistedStereo unbound;
    EXPECT_EQ(unbound.getName(), std::string("DeviceNodeGroup"));
    expectTunedStereo(*unbound.stereoDepth->initialConfig, "initialConfig");
    EXPECT_FALSE(unbound.stereoDepth->properties.enableRectification);
    const auto& injection = *unbound.vpp->initialConfig;
    EXPECT_FLOAT_EQ(injection.blending, 0.3f);
    EXPECT_EQ(injection.maxPatchSize, 4);
    EXPECT_FALSE(injection.uniformPatch);
    // An exact comparison is sound here: 13493.6826171875 is 13493 + 699/1024, which needs 14 + 10
    // = 24 bits and so fits a float without rounding. The value 0.3 above has no exact float form.
    EXPECT_EQ(injection.injectionParameters.textureThreshold, 13493.6826171875f);
    EXPECT_EQ(injection.injectionParameters.kernelSize, 9);
    EXPECT_EQ(injection.maxNumThreads, 8);
    // The group overrides its child's setting: a NeuralDepth created by itself starts at 125.
    EXPECT_EQ(unbound.neuralDepth->initialConfig->getConfidenceThreshold(), 35);
}

TEST(NeuralAssistedStereo, WiringAndSchema) {
    DepthDevice d(qrnc4Full());
    for (const bool rectify : {true, false}) {
        SCOPED_TRACE(rectify ? "rectified" : "unrectified");
        // Each round gets its own pipeline, cameras and node, because links made in the rectified
        // round would otherwise still be there in the unrectified one.
        Pipeline p(d.device);
        auto left = p.create<Camera>()->build(CameraBoardSocket::CAM_B);
        auto right = p.create<Camera>()->build(CameraBoardSocket::CAM_C);
        auto* leftOut = left->requestOutput({640, 400});
        auto* rightOut = right->requestOutput({640, 400});
        auto node = std::make_shared<NeuralAssistedStereo>(d.device);
        // The node was made outside the pipeline, so it must be added by hand to appear in the
        // schema that is read below.
        p.add(node);
        node->build(*leftOut, *rightOut, M::NEURAL_DEPTH_NANO, rectify);
        auto& neural = *node->neuralDepth;
        // Comparing with the flag checks both presence and absence. With rectify true the cameras
        // feed the group's own rectification and its outputs go on to the children; with false the
        // left camera reaches the neural node directly and the rectification inputs stay unlinked.
        EXPECT_EQ(linked(*leftOut, node->rectification->input1), rectify);
        EXPECT_EQ(linked(*rightOut, node->rectification->input2), rectify);
        EXPECT_EQ(linked(*leftOut, neural.left), !rectify);
        EXPECT_EQ(linked(node->rectification->output1, neural.left), rectify);
        EXPECT_EQ(linked(node->rectification->output2, node->vpp->right), rectify);
        // From here on the wiring is the same in both rounds: disparity and confidence go into
        // vpp, and the two images vpp puts out go into the stereo node.
        EXPECT_TRUE(linked(neural.disparity, node->vpp->disparity));
        EXPECT_TRUE(linked(neural.confidence, node->vpp->confidence));
        EXPECT_TRUE(linked(node->vpp->leftOut, node->stereoDepth->left));
        EXPECT_TRUE(linked(node->vpp->rightOut, node->stereoDepth->right));
        // The neural child's inner rectification is off in both rounds. When rectify is true its
        // images arrive already rectified and must not be warped a second time; when it is false
        // none is wanted.
        EXPECT_FALSE(neural.rectification->properties.enableRectification);
        EXPECT_EQ(neural.neuralNetwork->properties.deviceModel, M::NEURAL_DEPTH_NANO);

        // Decoding the schema shows that the tuned values survive serialization, which reading the
        // host objects alone would not.
        const auto schema = p.getDevicePipelineSchema();
        expectTunedStereo(decodedRecordOf<StereoDepthProperties>(schema, "StereoDepth").initialConfig, "schema");
        EXPECT_EQ(decodedRecordOf<VppProperties>(schema, "Vpp").initialConfig.injectionParameters.textureThreshold,
                  13493.6826171875f);
    }
}

// All tests of the suite share one device, while each test builds its own pipeline on it through
// graph(), so that links and camera requests do not carry over.
class ToFStereoFusionBuild : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto spec = qrnc4Full({2, 3, 4, 10});
        // Has to be set before the device is constructed from the spec on the next line.
        spec.tofSocket = true;
        device = std::make_unique<DepthDevice>(spec);
    }
    // Releases the device after the suite's last test instead of leaving it to static destruction
    // at program exit.
    static void TearDownTestSuite() { device.reset(); }

    // Members are destroyed in reverse order, so the node pointers are let go before the pipeline.
    // The initialiser in graph() depends on this order too.
    struct Graph {
        Pipeline pipeline;
        std::shared_ptr<Camera> left;
        std::shared_ptr<Camera> right;
        std::shared_ptr<ToFStereoFusion> fusion;
    };
    // The fusion node is created but not built, so a test can look at the links made by its
    // constructor or make build() fail. An empty rate is handed to the camera as it is.
    static Graph graph(std::optional<float> leftFps = std::nullopt, std::optional<float> rightFps = std::nullopt) {
        // The pointers start out null because the nodes have to be created by the pipeline that
        // already sits inside g.
        Graph g{Pipeline(device->device), nullptr, nullptr, nullptr};
        g.left = g.pipeline.create<Camera>()->build(CameraBoardSocket::CAM_B, std::nullopt, leftFps);
        g.right = g.pipeline.create<Camera>()->build(CameraBoardSocket::CAM_C, std::nullopt, rightFps);
        g.fusion = g.pipeline.create<ToFStereoFusion>();
        return g;
    }
    static std::unique_ptr<DepthDevice> device;
};
std::unique_ptr<DepthDevice> ToFStereoFusionBuild::device;

// Runs in three stages: what the constructor has wired, what build() adds, and what the schema
// carries after a late change to the config.
TEST_F(ToFStereoFusionBuild, FixedGraph) {
    auto g = graph();
    auto& fusion = *g.fusion;
    EXPECT_EQ(fusion.getName(), std::string("ToFStereoFusion"));
    EXPECT_TRUE(linked(fusion.sync->out, fusion.syncedInputs));
    EXPECT_FALSE(fusion.sync->runOnHost());
    // 50 000 000 ns are 50 ms, or one and a half frame periods at the 30 fps used below (33.3 ms
    // each).
    EXPECT_EQ(fusion.sync->properties.syncThresholdNs, 50'000'000);
    EXPECT_TRUE(linked(fusion.nnInput, fusion.neuralNetwork->input));
    EXPECT_TRUE(linked(fusion.neuralNetwork->out, fusion.nnDataInput));
    EXPECT_FALSE(fusion.nnDataInput.getBlocking());
    EXPECT_EQ(fusion.neuralNetwork->properties.deviceModel, M::TOF_NEURAL_FUSION_672X804);
    // Equal addresses mean that the fusion node's inputs are the sync inputs of its neural child
    // under another name, with no forwarding port in between. Linking to fusion.left therefore
    // links straight into that child.
    EXPECT_EQ(&fusion.left, &fusion.neuralDepth->sync->inputs["left"]);
    EXPECT_EQ(&fusion.right, &fusion.neuralDepth->sync->inputs["right"]);

    fusion.build(g.left, g.right, 30.0f);
    std::vector<std::string> syncInputs;
    for (const auto* input : fusion.sync->getInputRefs()) syncInputs.push_back(input->getName());
    // Sorting makes the comparison independent of the order in which the ports are listed.
    // Comparing whole lists also catches an extra port, not just a missing one.
    std::sort(syncInputs.begin(), syncInputs.end());
    EXPECT_EQ(syncInputs, (std::vector<std::string>{"neuralConfidence", "neuralDepth", "tofConfidence", "tofDepth"}));
    EXPECT_TRUE(linked(fusion.neuralDepth->depth, fusion.sync->inputs["neuralDepth"]));
    EXPECT_TRUE(linked(fusion.tof->tofBaseNode->confidence, fusion.sync->inputs["tofConfidence"]));
    EXPECT_EQ(fusion.neuralDepth->initialConfig->getConfidenceThreshold(), 209);
    EXPECT_EQ(fusion.neuralDepth->neuralNetwork->properties.deviceModel, M::NEURAL_DEPTH_MEDIUM);

    for (const auto& camera : {g.left, g.right}) {
        const auto& requests = camera->getProperties().outputRequests;
        // Fatal on purpose: front() on an empty list is undefined behaviour. The size is asserted
        // for the same reason before it is dereferenced.
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests.front();
        ASSERT_TRUE(request.size.value);
        // 576x360 is the input size of NEURAL_DEPTH_MEDIUM, the model checked above, so the
        // cameras are asked for frames that already fit the network.
        EXPECT_EQ((std::get<std::pair<std::uint32_t, std::uint32_t>>(*request.size.value)), std::make_pair(576u, 360u));
        EXPECT_EQ(request.type, ImgFrame::Type::GRAY8);
        EXPECT_EQ(request.resizeMode, ImgResizeMode::STRETCH);
        EXPECT_EQ(request.enableUndistortion, true);
        EXPECT_EQ(request.alphaScaling, 0.0f);
    }

    // Changed after build() and still expected in the schema, so the config must be read when the
    // schema is made and not copied earlier.
    fusion.initialConfig->confidenceThreshold = 0.8f;
    fusion.initialConfig->cropToOverlap = true;
    const auto schema = g.pipeline.getDevicePipelineSchema();
    const auto record = decodedRecordOf<beta::ToFStereoFusionProperties>(schema, "ToFStereoFusion");
    EXPECT_FLOAT_EQ(record.initialConfig.confidenceThreshold, 0.8f);
    EXPECT_TRUE(record.initialConfig.cropToOverlap);
}

TEST_F(ToFStereoFusionBuild, ArgumentChecks) {
    const std::string badFps = "ToFStereoFusion FPS must be finite and positive";
    // Zero and -5 are not positive; infinity is positive but not finite. NaN compares false with
    // everything, so a plain "fps <= 0" test would not catch it.
    for (const float fps : {0.0f, -5.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        auto g = graph();
        EXPECT_EQ(errorOfType<std::invalid_argument>([&] { g.fusion->build(g.left, g.right, fps); }), badFps) << fps;
        // An empty request list shows that the arguments are checked before the left camera is
        // touched.
        EXPECT_TRUE(g.left->getProperties().outputRequests.empty()) << "a refused build changes nothing";
    }
    {
        auto g = graph();
        EXPECT_EQ(errorOfType<std::invalid_argument>([&] { g.fusion->build(g.left, nullptr, 30.0f); }),
                  "ToFStereoFusion requires two camera nodes");
        // A subnormal rate passes this check (the sensor's own range refuses it later).
        EXPECT_NE(errorOf([&] { g.fusion->build(g.left, g.right, std::numeric_limits<float>::denorm_min()); }), badFps);
    }
    const std::string belowRate = "ToFStereoFusion camera FPS must not be below fusion FPS";
    // One row: the two camera rates, the expected error text ("no error" for success) and whether
    // the warning about differing rates must appear.
    struct RateCase {
        std::optional<float> left;
        std::optional<float> right;
        std::string error;
        bool warns;
    };
    // The fusion rate is 30 in each row. 25 lies below it and is refused; 30 and 60 both reach it
    // but differ, so build() succeeds with a warning; cameras without a rate give nothing to
    // compare and pass silently.
    const std::vector<RateCase> rates{
        {25.0f, 30.0f, belowRate, false},
        {30.0f, 60.0f, "no error", true},
        {std::nullopt, std::nullopt, "no error", false},
        // A rate that is no number cannot be checked: refused like a low one.
        {std::numeric_limits<float>::quiet_NaN(), 30.0f, belowRate, false},
    };
    for (const auto& c : rates) {
        auto g = graph(c.left, c.right);
        // Written straight into the properties, so that build() meets the NaN there whatever the
        // camera did with the rate it was given.
        if (c.left && std::isnan(*c.left)) g.left->properties.fps = *c.left;
        // Must exist before build() to catch its message, and is new for each row so that an
        // earlier warning is not counted again.
        LibraryLogCapture log;
        EXPECT_EQ(errorOf([&] { g.fusion->build(g.left, g.right, 30.0f); }), c.error);
        EXPECT_EQ(log.contains("ToFStereoFusion camera FPS values differ (left: 30, right: 60); outputs may not synchronize"),
                  c.warns);
    }
}

// Needs a device of its own, since the uneven pair is part of the spec and the suite's shared
// device is made without it.
TEST(ToFStereoFusion, MismatchedMaximumResolutions) {
    auto spec = qrnc4Full({2, 10});
    spec.tofSocket = true;
    spec.unevenPair = true;
    DepthDevice uneven(spec);
    Pipeline p(uneven.device);
    auto left = p.create<Camera>()->build(CameraBoardSocket::CAM_B);
    auto right = p.create<Camera>()->build(CameraBoardSocket::CAM_C);
    // Confirms the premise first: unless the spec really limits the right camera, the refusal
    // below would have nothing to show.
    ASSERT_EQ(right->getMaxHeight(), 720u);
    auto fusion = p.create<ToFStereoFusion>();
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { fusion->build(left, right, 30.0f); }),
              "ToFStereoFusion camera nodes must have matching maximum resolutions");
    EXPECT_TRUE(left->getProperties().outputRequests.empty());
}

// A group whose fusion child gets the group's device only after its construction.
struct FusionHolder : DeviceNodeGroup {
    explicit FusionHolder(std::shared_ptr<Device> device)
        : DeviceNodeGroup(std::move(device), std::make_unique<DeviceNodeGroupProperties>(), false) {}
    // Members are constructed after the base class, so the group already holds its device when
    // this child is made.
    Subnode<ToFStereoFusion> fusion{*this, "fusion"};
};

TEST(ToFStereoFusion, PlatformChecks) {
    const std::string refused = "ToFStereoFusion is only supported on QRNC4 devices.";
    DepthDevice qrnc2(profile("qrnc2-stereo"));
    EXPECT_EQ(errorOf([&] { ToFStereoFusion node(qrnc2.device); }), refused);
    // Here the refusal comes out of the group's construction, so the check also runs when the
    // device reaches the node through its parent.
    EXPECT_EQ(errorOf([&] { std::make_shared<FusionHolder>(qrnc2.device); }), refused);
    DepthDevice qrnc4(qrnc4Full());
    EXPECT_EQ(errorOf([&] { ToFStereoFusion::create(qrnc4.device); }), "no error");
    // A null device stands for no device at all, and creation then goes through unchecked.
    EXPECT_EQ(errorOf([&] { ToFStereoFusion::create(nullptr); }), "no error");
}

}  // namespace
