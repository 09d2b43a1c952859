// The RGBD node's build variants against emulated devices: how each depth source is brought into
// the colour camera's view per platform, the Sync child's threshold and placement on the ToF
// paths, and the refusals.
#include <gtest/gtest.h>

#include "depth/DepthDevices.hpp"
#include "support/ErrorText.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/Depth.hpp"
#include "tavk/pipeline/node/ImageAlign.hpp"
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/RGBD.hpp"
#include "tavk/pipeline/node/ToF.hpp"

namespace {

using namespace tavk;
using namespace tavk::node;
using namespace tavk::test;
using namespace std::chrono_literals;

// Inputs are compared by address, so `input` must be the node's own member and not a copy.
bool linked(Node::Output& output, Node::Input& input) {
    for (const auto& connection : output.getConnections())
        if (connection.input == &input) return true;
    return false;
}

// The output feeding `input`, if any.
Node::Output* sourceOf(const Pipeline& p, Node::Input& input) {
    // Connections are stored on the output side, so finding an input's source means searching the
    // outputs of every node. The first match is returned, and null if nothing feeds the input,
    // which is why callers assert on it. The tests use it to learn which output build() chose for
    // inColor. The pointer refers into a node and must not outlive it.
    for (const auto& node : p.getAllNodes())
        for (auto* output : node->getOutputRefs())
            if (linked(*output, input)) return output;
    return nullptr;
}

// An empty result means that build() added no ImageAlign, which is how the tests tell alignment in
// the matcher from alignment in a separate node.
std::vector<std::shared_ptr<ImageAlign>> alignsOf(const Pipeline& p) {
    std::vector<std::shared_ptr<ImageAlign>> found;
    for (const auto& node : p.getAllNodes())
        if (auto a = std::dynamic_pointer_cast<ImageAlign>(node)) found.push_back(a);
    return found;
}

DepthDeviceSpec device(const char* profile, int platformCode = 0, bool tof = false) {
    DepthDeviceSpec spec;
    spec.profile = profile;
    spec.platformCode = platformCode;
    spec.tofSocket = tof;
    return spec;
}

// The member order matters: `p` is constructed from d.device, so `d` must be declared first, and
// it is also destroyed last. The camera is already built on CAM_A, while `rgbd` is left unbuilt so
// that each test can choose its own build variant.
struct Rig {
    explicit Rig(const DepthDeviceSpec& spec) : d(spec), p(d.device) {
        camera = p.create<Camera>()->build(CameraBoardSocket::CAM_A);
        rgbd = p.create<RGBD>();
    }
    DepthDevice d;
    Pipeline p;
    std::shared_ptr<Camera> camera;
    std::shared_ptr<RGBD> rgbd;
};

// Each block has its own Rig, so nodes from one case cannot show up in the searches of the next.
// The pipelines are never started; just the links and placements that build() leaves behind are
// checked.
TEST(RGBDBuild, StereoDepthPerPlatform) {
    {
        SCOPED_TRACE("QRNC2: the matcher aligns to the colour output");
        Rig r(device("qrnc2-stereo"));
        auto stereo = r.p.create<StereoDepth>();
        r.rgbd->build(r.camera, stereo, {640, 400});
        auto* colour = sourceOf(r.p, r.rgbd->inColor);
        ASSERT_TRUE(colour);
        // The output that feeds inColor must also be the one the matcher aligns to. Were they two
        // different outputs, depth and colour could differ in size or view.
        EXPECT_TRUE(linked(*colour, stereo->inputAlignTo));
        EXPECT_TRUE(linked(stereo->depth, r.rgbd->inDepth));
        EXPECT_TRUE(alignsOf(r.p).empty());
        EXPECT_FALSE(r.rgbd->sync->runOnHost());
    }
    {
        SCOPED_TRACE("QRNC4: an ImageAlign on the device");
        Rig r(qrnc4Full());
        auto stereo = r.p.create<StereoDepth>();
        r.rgbd->build(r.camera, stereo, {640, 400}, 10.0f);
        const auto aligns = alignsOf(r.p);
        // An assertion that stops the test, because aligns[0] is used right after it.
        ASSERT_EQ(aligns.size(), 1u);
        auto* colour = sourceOf(r.p, r.rgbd->inColor);
        ASSERT_TRUE(colour);
        // The whole chain is checked: stereo depth and the colour output enter the aligner, and
        // its aligned output, not the raw depth, reaches inDepth.
        EXPECT_TRUE(linked(stereo->depth, aligns[0]->input));
        EXPECT_TRUE(linked(*colour, aligns[0]->inputAlignTo));
        EXPECT_TRUE(linked(aligns[0]->outputAligned, r.rgbd->inDepth));
        EXPECT_FALSE(aligns[0]->runOnHost());
    }
    {
        SCOPED_TRACE("QRNC3");
        // The stereo node itself can be created on this device; the refusal comes from build().
        Rig r(device("qrnc2-stereo", 3));
        auto stereo = r.p.create<StereoDepth>();
        EXPECT_EQ(errorOf([&] {
                      r.rgbd->build(r.camera, stereo, {640, 400});
                  }),
                  "Unsupported platform for RGBD with StereoDepth");
    }
}

TEST(RGBDBuild, NeuralDepthOnlyOnQrnc4) {
    {
        Rig r(device("qrnc2-stereo"));
        auto neural = NeuralDepth::create(nullptr);  // a QRNC2 pipeline would refuse to create it
        EXPECT_EQ(errorOf([&] {
                      r.rgbd->build(r.camera, neural, {640, 400});
                  }),
                  "NeuralDepth with RGBD currently only supported on QRNC4 platform");
    }
    // On QRNC4 the same call goes through and places one ImageAlign between the neural depth and
    // inDepth.
    Rig r(qrnc4Full());
    auto neural = r.p.create<NeuralDepth>();
    r.rgbd->build(r.camera, neural, {640, 400});
    const auto aligns = alignsOf(r.p);
    ASSERT_EQ(aligns.size(), 1u);
    EXPECT_TRUE(linked(neural->depth, aligns[0]->input));
    EXPECT_TRUE(linked(aligns[0]->outputAligned, r.rgbd->inDepth));
}

// ToF depth is aligned on the host, and the frames are paired within half a frame period.
TEST(RGBDBuild, ToFSourcesSyncOnTheHost) {
    struct Case {
        std::optional<float> fps;
        std::chrono::nanoseconds threshold;
    };
    // The thresholds are whole milliseconds, rounded down. At 60 fps a period is 16.67 ms and half
    // of it 8.33 ms, hence 8 ms. With no rate given, 16 ms is expected, which is what 30 fps would
    // yield (33.33 / 2 = 16.67).
    for (const auto& k : {Case{std::nullopt, 16ms}, Case{60.0f, 8ms}}) {
        // A trace value of 0 stands for the case without a rate.
        SCOPED_TRACE(k.fps.value_or(0));
        {
            SCOPED_TRACE("ToF node");
            Rig r(device("qrnc2-stereo", 0, true));
            auto tof = r.p.create<ToF>()->build(CameraBoardSocket::CAM_D);
            r.rgbd->build(r.camera, tof, {640, 400}, k.fps);
            const auto aligns = alignsOf(r.p);
            ASSERT_EQ(aligns.size(), 1u);
            // The aligner and, further down, the Sync child must both be on the host, even though
            // the pipeline has a device.
            EXPECT_TRUE(aligns[0]->runOnHost());
            EXPECT_TRUE(linked(tof->depth, aligns[0]->input));
            EXPECT_TRUE(linked(aligns[0]->outputAligned, r.rgbd->inDepth));
            EXPECT_EQ(r.rgbd->sync->getSyncThreshold(), k.threshold);
            EXPECT_TRUE(r.rgbd->sync->runOnHost());
        }
        {
            SCOPED_TRACE("Depth node resolving to ToF");
            Rig r(device("qrnc2-stereo", 0, true));
            auto depth = r.p.create<Depth>();
            r.rgbd->build(r.camera, depth, {640, 400}, k.fps);
            // The Depth node picks its algorithm itself, and the ToF socket in the spec is what
            // leads it to TOF here. The same profile without that socket resolves to STEREO in
            // DepthNodeAlignsToTheColourOutput.
            EXPECT_EQ(depth->getResolvedAlgorithm(), Depth::Algorithm::TOF);
            EXPECT_TRUE(linked(depth->depth(), r.rgbd->inDepth));
            EXPECT_EQ(r.rgbd->sync->getSyncThreshold(), k.threshold);
            EXPECT_TRUE(r.rgbd->sync->runOnHost());
        }
        {
            SCOPED_TRACE("autocreated");
            Rig r(device("qrnc2-stereo", 0, true));
            r.rgbd->build(true, StereoDepth::PresetMode::DEFAULT, {640, 400}, k.fps);
            // The single aligner shows that autocreation took the ToF path: without a ToF socket
            // the same call adds none, as AutocreateAndRefusals checks.
            EXPECT_EQ(alignsOf(r.p).size(), 1u);
            EXPECT_EQ(r.rgbd->sync->getSyncThreshold(), k.threshold);
        }
    }
}

TEST(RGBDBuild, DepthNodeAlignsToTheColourOutput) {
    Rig r(device("qrnc2-stereo"));
    auto depth = r.p.create<Depth>();
    r.rgbd->build(r.camera, depth, {640, 400}, 10.0f);
    EXPECT_EQ(depth->getResolvedAlgorithm(), Depth::Algorithm::STEREO);
    auto* colour = sourceOf(r.p, r.rgbd->inColor);
    ASSERT_TRUE(colour);
    // The colour output has to reach the matcher inside the Depth node, while inDepth is fed from
    // the Depth node's own output.
    EXPECT_TRUE(linked(*colour, depth->getStereoDepth()->inputAlignTo));
    EXPECT_TRUE(linked(depth->depth(), r.rgbd->inDepth));
    EXPECT_FALSE(r.rgbd->sync->runOnHost());
}

TEST(RGBDBuild, AutocreateAndRefusals) {
    {
        SCOPED_TRACE("autocreate on a QRNC2 without ToF: stereo aligned in the matcher");
        // Rig is not used here because it would add a camera of its own; this pipeline holds no
        // colour source until build() creates one.
        DepthDevice d(device("qrnc2-stereo"));
        Pipeline p(d.device);
        auto rgbd = p.create<RGBD>();
        rgbd->build(true, StereoDepth::PresetMode::DEFAULT, {640, 400}, 10.0f);
        EXPECT_TRUE(alignsOf(p).empty());
        std::shared_ptr<StereoDepth> stereo;
        // `stereo` stays null if autocreation made no matcher, and the assertion below catches
        // that.
        for (const auto& node : p.getAllNodes())
            if (auto s = std::dynamic_pointer_cast<StereoDepth>(node)) stereo = s;
        ASSERT_TRUE(stereo);
        EXPECT_TRUE(linked(stereo->depth, rgbd->inDepth));
        auto* colour = sourceOf(p, rgbd->inColor);
        ASSERT_TRUE(colour);
        EXPECT_TRUE(linked(*colour, stereo->inputAlignTo));
        EXPECT_FALSE(rgbd->sync->runOnHost());
    }
    Pipeline host(false);
    auto rgbd = host.create<RGBD>();
    // Without autocreation, build() hands back the same node and connects nothing, so it works
    // even in a host-only pipeline. Asking for autocreation there is refused.
    EXPECT_EQ(rgbd->build(false), rgbd);
    EXPECT_EQ(rgbd->build(), rgbd);
    EXPECT_FALSE(rgbd->inColor.isConnected());
    EXPECT_EQ(errorOf([&] { rgbd->build(true); }), "Pipeline is host only, cannot create device node");
    // The camera and the depth nodes are created with a null device and outside the pipeline. The
    // type of the depth argument selects the build variant, and each variant reports the lack of a
    // device in its own words.
    auto camera = Camera::create(nullptr);
    EXPECT_EQ(errorOf([&] {
                  rgbd->build(camera, NeuralDepth::create(nullptr), {640, 400});
              }),
              "RGBD with NeuralDepth requires device to be set");
    EXPECT_EQ(errorOf([&] {
                  rgbd->build(camera, ToF::create(nullptr), {640, 400});
              }),
              "RGBD with ToF requires device to be set");
}

}  // namespace
