// The QRNC4 depth back-ends' host side: network input sizes, children and links made at
// creation, platform refusals, the Vpp link rule, and the schema the device receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "depth/DepthDevices.hpp"
#include "support/ErrorText.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/GPUStereo.hpp"
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/Vpp.hpp"
#include "tavk/serialization/Serialize.hpp"

namespace {

using namespace tavk;
using namespace tavk::node;
using namespace tavk::test;
using M = DeviceModelZoo;

// True only if a connection of the output ends at this very input object, so pass the node's own
// port by reference, never a copy.
bool linked(Node::Output& output, Node::Input& input) {
    for (const auto& connection : output.getConnections())
        if (connection.input == &input) return true;
    return false;
}

// Each size in the table has the ratio 8:5, for example 1248/780 = 768/480 = 1.6, which is a quick
// check for a new row.
TEST(DepthBackends, NeuralInputSizes) {
    const std::vector<std::tuple<M, int, int>> sizes{
        {M::NEURAL_DEPTH_EXTRA_LARGE, 1248, 780}, {M::NEURAL_DEPTH_LARGE, 768, 480},  {M::NEURAL_DEPTH_MEDIUM, 576, 360},
        {M::NEURAL_DEPTH_SMALL, 480, 300},        {M::NEURAL_DEPTH_NANO, 384, 240},   {M::NEURAL_DEPTH_1056X660, 1056, 660},
        {M::NEURAL_DEPTH_960X600, 960, 600},      {M::NEURAL_DEPTH_864X540, 864, 540}, {M::NEURAL_DEPTH_288X180, 288, 180},
        {M::NEURAL_DEPTH_192X120, 192, 120}};
    for (const auto& [model, width, height] : sizes) {
        // A scoped enum has no stream output, so the cast prints its number to tell which row
        // failed.
        EXPECT_EQ(NeuralDepth::getInputSize(model), std::make_pair(width, height)) << static_cast<int>(model);
    }
    // A valid enumerator but not a stereo depth model, so it is refused just like the value -1
    // below, which names no model.
    EXPECT_EQ(errorOf([] { NeuralDepth::getInputSize(M::TOF_NEURAL_FUSION_672X804); }), "Unknown DeviceModelZoo model");
    EXPECT_EQ(errorOf([] { NeuralDepth::getInputSize(static_cast<M>(-1)); }), "Unknown DeviceModelZoo model");
}

// Without a device the defaults can be read directly. Model and rectification size have to agree:
// 480x300 is the table's entry for NEURAL_DEPTH_SMALL.
TEST(DepthBackends, FreshNeuralDepth) {
    auto neural = NeuralDepth::create(nullptr);
    EXPECT_EQ(neural->rectification->properties.outputWidth, 480u);
    EXPECT_EQ(neural->rectification->properties.outputHeight, 300u);
    EXPECT_EQ(neural->neuralNetwork->properties.deviceModel, M::NEURAL_DEPTH_SMALL);
    // Follows the images through the node: sync, demux, rectification, then the network. The right
    // image goes straight into the network, while the left one comes back to the node first
    // through leftFrameInternal.
    EXPECT_TRUE(linked(neural->sync->out, neural->messageDemux->input));
    EXPECT_TRUE(linked(neural->messageDemux->outputs["left"], neural->rectification->input1));
    EXPECT_TRUE(linked(neural->rectification->output1, neural->leftFrameInternal));
    EXPECT_TRUE(linked(neural->rectification->output2, neural->neuralNetwork->inputs["right"]));
    EXPECT_TRUE(neural->neuralNetwork->inputs["left"].getBlocking());
    EXPECT_TRUE(linked(neural->neuralNetwork->out, neural->nnDataInput));
    EXPECT_EQ(neural->getProperties().initialConfig.getConfidenceThreshold(), 125);

    // These cameras belong to no pipeline and serve only as owners of an output to link from.
    auto leftCamera = std::make_shared<Camera>();
    auto rightCamera = std::make_shared<Camera>();
    neural->build(leftCamera->raw, rightCamera->raw, M::NEURAL_DEPTH_NANO);
    // build() must change the model and the rectification size together; 384x240 is the input size
    // of the nano model.
    EXPECT_EQ(neural->rectification->properties.outputWidth, 384u);
    EXPECT_EQ(neural->neuralNetwork->properties.deviceModel, M::NEURAL_DEPTH_NANO);
    EXPECT_TRUE(linked(leftCamera->raw, neural->sync->inputs["left"]));
    neural->setRectification(false);
    EXPECT_FALSE(neural->rectification->properties.enableRectification);
}

TEST(DepthBackends, GpuStereoChildrenAndSwitch) {
    auto gpu = GPUStereo::create(nullptr);
    // Fatal because the next line dereferences it twice: once to open the holder, once to reach
    // the node inside.
    ASSERT_TRUE(gpu->rectification);
    auto& rectification = **gpu->rectification;
    EXPECT_FALSE(gpu->sync->runOnHost());
    EXPECT_TRUE(linked(gpu->messageDemux->outputs["right"], rectification.input2));
    EXPECT_TRUE(linked(rectification.output1, gpu->leftFrameInternal));
    EXPECT_EQ(gpu->getProperties().initialConfig.confidenceThreshold, 10);
    gpu->setRectification(false);
    EXPECT_FALSE(rectification.properties.enableRectification);
    // Set after creation and still visible through getProperties(), so the properties follow the
    // live config: 10 before, 77 now.
    gpu->initialConfig->setConfidenceThreshold(77);
    EXPECT_EQ(gpu->getProperties().initialConfig.confidenceThreshold, 77);
}

// Covers two kinds of refusal: the wrong platform, and the right platform without the needed
// capability.
TEST(DepthBackends, PlatformRefusals) {
    DepthDeviceSpec qrnc2;
    qrnc2.profile = "qrnc2-stereo";
    DepthDevice old(qrnc2);
    EXPECT_EQ(errorOf([&] { GPUStereo::create(old.device); }), "GPUStereo node is only supported on QRNC4 devices.");
    EXPECT_EQ(errorOf([&] { NeuralDepth::create(old.device); }), "NeuralDepth node is not supported on QRNC2 devices.");
    EXPECT_EQ(errorOf([&] { Vpp::create(old.device); }), "Vpp node is supported only on QRNC4 devices.");

    auto spec = qrnc4Full();
    // Only the capabilities are removed, so the texts differ from those above. Vpp depends on
    // neither and is still created.
    spec.gpu = false;
    spec.neuralDepth = false;
    DepthDevice plain(spec);
    EXPECT_EQ(errorOf([&] { GPUStereo::create(plain.device); }), "GPUStereo node requires an QRNC4 device with a GPU.");
    EXPECT_EQ(errorOf([&] { NeuralDepth::create(plain.device); }),
              "NeuralDepth node is not supported on the connected device - please update NorvaneOS to 1.20.4 or higher.");
    EXPECT_EQ(errorOf([&] { Vpp::create(plain.device); }), "no error");
}

// Tries both links, no link, disparity alone and depth alone. The rule is enforced in
// postBuildStage(), which is run after buildStage1() in each case.
TEST(DepthBackends, VppNeedsExactlyOneOfDepthAndDisparity) {
    auto source = [] { return std::make_shared<Camera>(); };
    auto leftCamera = source();
    auto rightCamera = source();
    auto disparitySource = source();
    auto depthSource = source();
    auto confidenceSource = source();

    auto both = Vpp::create(nullptr);
    both->build(leftCamera->raw, rightCamera->raw, disparitySource->raw, confidenceSource->raw);
    // build() has linked disparity, so this extra link makes two.
    depthSource->raw.link(both->depth);
    // Kept outside errorOf so that an exception from this stage fails the test instead of passing
    // for the expected refusal.
    both->buildStage1();
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { both->postBuildStage(); }),
              "VPP expects exactly one of depth or disparity to be linked");

    auto neither = Vpp::create(nullptr);
    neither->buildStage1();
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { neither->postBuildStage(); }),
              "VPP expects exactly one of depth or disparity to be linked");

    auto one = Vpp::create(nullptr);
    one->build(leftCamera->raw, rightCamera->raw, disparitySource->raw, confidenceSource->raw);
    one->buildStage1();
    EXPECT_EQ(errorOf([&] { one->postBuildStage(); }), "no error");
    EXPECT_TRUE(linked(one->sync->out, one->syncedInputs));  // restored after the check
    // The unlinked "depth" leaves the Sync child, so it does not wait for it; the rest stay.
    const auto syncPorts = [&] {
        // Reads the ports anew at each call and sorts them, so the result shows the current state
        // and does not depend on listing order.
        std::vector<std::string> names;
        for (const auto& input : one->sync->getInputs()) names.push_back(input.getName());
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_FALSE(one->sync->inputs.has("depth"));
    EXPECT_EQ(syncPorts(), (std::vector<std::string>{"confidence", "disparity", "left", "right"}));
    // The next run puts it back first: linked now, it makes both depth and disparity.
    depthSource->raw.link(one->depth);
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { one->postBuildStage(); }),
              "VPP expects exactly one of depth or disparity to be linked");
    // The refused run leaves the port in place, because it was put back before the links were
    // counted.
    EXPECT_TRUE(one->sync->inputs.has("depth"));

    // With depth linked instead, "disparity" is set aside; a group linked from outside with
    // neither sets nothing aside.
    auto withDepth = Vpp::create(nullptr);
    // Linked by hand because build() takes a disparity output, which would break the rule once
    // depth is linked as well.
    leftCamera->raw.link(withDepth->left);
    rightCamera->raw.link(withDepth->right);
    depthSource->raw.link(withDepth->depth);
    confidenceSource->raw.link(withDepth->confidence);
    withDepth->buildStage1();
    // Called without errorOf: an exception here would fail the test, so reaching the checks below
    // already shows that depth alone is accepted.
    withDepth->postBuildStage();
    EXPECT_FALSE(withDepth->sync->inputs.has("disparity"));
    EXPECT_TRUE(withDepth->sync->inputs.has("depth"));
    EXPECT_TRUE(withDepth->sync->inputs.has("confidence"));
}

}  // namespace
