// The Depth node against emulated devices: which back-end each profile gets, the wiring of
// cameras and back-end children, and the refusals of a wiring that cannot be done.
#include <gtest/gtest.h>

#include "depth/DepthDevices.hpp"
#include "support/ErrorText.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/Depth.hpp"
#include "tavk/pipeline/node/NeuralAssistedStereo.hpp"
#include "tavk/pipeline/node/ToF.hpp"

namespace {

using namespace tavk;
using namespace tavk::node;
using namespace tavk::test;
using A = Depth::Algorithm;
using P = StereoDepth::PresetMode;
using nlohmann::json;

// Collects only top-level cameras: a camera nested in another node has a parent id of 0 or more
// and is left out. The order is that of getAllNodes(), and tests that index the result rely on it.
std::vector<std::shared_ptr<Camera>> camerasOf(const Pipeline& p) {
    std::vector<std::shared_ptr<Camera>> cameras;
    for (const auto& node : p.getAllNodes())
        if (auto camera = std::dynamic_pointer_cast<Camera>(node); camera && camera->getParentId() < 0) cameras.push_back(camera);
    return cameras;
}

// Compares addresses, so both arguments must be the live ports of nodes in the pipeline. Only a
// direct connection counts; a path through a node in between gives false.
bool linked(Node::Output& output, Node::Input& input) {
    for (const auto& connection : output.getConnections())
        if (connection.input == &input) return true;
    return false;
}

// A platformCode of 0 keeps the profile's own. With ("qrnc2-stereo", 3, true) the QRNC2 profile's
// cameras run under the QRNC3 code with a ToF sensor added on CAM_D. Zoo and flags stay unset
// here, so the profile's values hold.
DepthDeviceSpec onPlatform(const char* profile, int platformCode, bool tof, bool pair = true) {
    DepthDeviceSpec spec;
    spec.profile = profile;
    spec.platformCode = platformCode;
    spec.tofSocket = tof;
    spec.stereoPair = pair;
    return spec;
}

TEST(DepthNode, DefaultAlgorithmPerProfile) {
    struct Case {
        const char* name;
        DepthDeviceSpec spec;
        // Either an algorithm's name or the full text of the exception, so one column covers both
        // outcomes.
        std::string expected;
    };
    // Rows differ from a neighbour in one or two inputs, so a changed result points at its cause.
    // The ToF sensor alone turns STEREO into TOF on QRNC2 and QRNC3, and dropping models 4 and 7
    // from the zoo turns the QRNC4 default into STEREO.
    const std::vector<Case> cases{
        {"QRNC2 stereo", onPlatform("qrnc2-stereo", 0, false), "STEREO"},
        {"QRNC2 stereo + ToF", onPlatform("qrnc2-stereo", 0, true), "TOF"},
        {"QRNC3 stereo", onPlatform("qrnc2-stereo", 3, false), "STEREO"},
        {"QRNC3 stereo + ToF", onPlatform("qrnc2-stereo", 3, true), "TOF"},
        {"QRNC2 neither", onPlatform("qrnc2-stereo", 0, false, false), "Device has no stereo camera pair for Depth node."},
        // 1280 x 800 sensors at 30 fps: row 11 when the nano network is there.
        {"QRNC4 full", qrnc4Full(), "NEURAL_ASSISTED_STEREO"},
        // Without the nano network nothing neural serves the full sensor size at 30 fps.
        {"QRNC4 without nano", qrnc4Full({2, 3}), "STEREO"},
        {"QRNC4 flags off", [] {
             // Starts from the same zoo as the "QRNC4 full" row, so the two flags alone account
             // for the different result.
             auto spec = qrnc4Full();
             spec.neuralDepth = false;
             spec.gpu = false;
             return spec;
         }(),
         "STEREO"},
        {"QRNC4 stereo + ToF", [] {
             // On a QRNC4 a ToF sensor does not make TOF the default, unlike in the QRNC2 and
             // QRNC3 rows above.
             auto spec = qrnc4Full({2, 10});
             spec.tofSocket = true;
             return spec;
         }(),
         "STEREO"},
    };
    for (const auto& c : cases) {
        // Each row gets its own emulated device and session, torn down at the end of the
        // iteration, so no row sees another's firmware edits.
        DepthDevice d(c.spec);
        std::string got;
        // Catching here turns a refusal into a comparable string and lets the remaining rows run.
        try {
            got = toString(Depth::getDefaultAlgorithm(d.device));
        } catch (const std::exception& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    EXPECT_EQ(errorOf([] { Depth::getDefaultAlgorithm(nullptr); }), "Depth::getDefaultAlgorithm requires a device.");
    EXPECT_EQ(errorOf([] { Depth::getSupportedAlgorithms(nullptr); }), "Depth::getSupportedAlgorithms requires a device.");
}

TEST(DepthNode, SupportedAlgorithmsFollowZooAndFlags) {
    auto spec = qrnc4Full({2, 4, 10});
    spec.tofSocket = true;
    DepthDevice d(spec);
    // The vectors are compared element by element, so the order of the algorithms is part of what
    // is checked.
    EXPECT_EQ(Depth::getSupportedAlgorithms(d.device), (std::vector<A>{A::STEREO, A::NEURAL, A::NEURAL_ASSISTED_STEREO,
                                                                       A::GPU_STEREO, A::TOF, A::TOF_STEREO_FUSION}));
    // The handlers are replaced on a device whose session is already open and has been queried
    // once. The second expectation holds only if the flags are asked again rather than remembered
    // from the first query.
    d.emulated->firmware().setHandler("hasGPU", [](const json&, emulator::CallContext&) { return emulator::ok(false); });
    d.emulated->firmware().setHandler("isNeuralDepthSupported",
                                      [](const json&, emulator::CallContext&) { return emulator::ok(false); });
    // Three entries drop out with the flags off: NEURAL, NEURAL_ASSISTED_STEREO and GPU_STEREO.
    // TOF_STEREO_FUSION stays, so its listing hangs on neither flag.
    EXPECT_EQ(Depth::getSupportedAlgorithms(d.device), (std::vector<A>{A::STEREO, A::TOF, A::TOF_STEREO_FUSION}));
}

TEST(DepthNode, StereoOnQrnc2WiresCamerasAndPreset) {
    DepthDevice d(onPlatform("qrnc2-stereo", 0, false));
    Pipeline p(d.device);
    auto depth = p.create<Depth>();
    depth->build(17.0f);
    // The first output access resolves the algorithm and wires the graph. The resolved values and
    // the back-end child are read only after it.
    auto& out = depth->depth();
    EXPECT_EQ(depth->getResolvedAlgorithm(), A::STEREO);
    EXPECT_EQ(depth->getResolvedConfig(), Depth::Config(P::DEFAULT));
    auto stereo = depth->getStereoDepth();
    ASSERT_TRUE(stereo);
    // Equal addresses show that Depth hands out the child's own ports, with no node or copy in
    // between.
    EXPECT_EQ(&out, &stereo->depth);
    EXPECT_EQ(&depth->confidence(), &stereo->confidenceMap);
    EXPECT_EQ(&depth->rectifiedLeft(), &stereo->rectifiedLeft);
    // The test creates no camera itself, so both come from the wiring, the left socket first.
    const auto cameras = camerasOf(p);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0]->getBoardSocket(), CameraBoardSocket::CAM_B);
    EXPECT_EQ(cameras[1]->getBoardSocket(), CameraBoardSocket::CAM_C);
    ASSERT_TRUE(depth->getResolvedStereoPair());
    EXPECT_EQ(depth->getResolvedStereoPair()->left, CameraBoardSocket::CAM_B);

    // The graph is wired by now, so a later change of request must be refused rather than silently
    // ignored.
    EXPECT_EQ(errorOf([&] { depth->build(A::STEREO, 30.0f); }),
              "Depth::build(algorithm, fps, size) must be called before the graph is wired (before first output access or "
              "hasRectifiedOutputs() call).");
    EXPECT_EQ(errorOf([&] { depth->setStereoPair(std::nullopt); }),
              "Depth::setStereoPair must be called before the graph is wired (before first output access or "
              "hasRectifiedOutputs() call).");
}

TEST(DepthNode, ExistingCamerasAreReused) {
    DepthDevice d(onPlatform("qrnc2-stereo", 0, false));
    Pipeline p(d.device);
    auto left = p.create<Camera>()->build(CameraBoardSocket::CAM_B);
    auto right = p.create<Camera>()->build(CameraBoardSocket::CAM_C);
    auto depth = p.create<Depth>();
    depth->build(A::STEREO, std::nullopt, Depth::Size{640, 400});
    // Called for its side effect, the wiring; the returned output is not needed.
    depth->depth();
    // A second camera made for either socket would raise this count above 2.
    EXPECT_EQ(camerasOf(p).size(), 2u);
    // The 640 x 400 asked of Depth must reach the cameras that were already there, not only ones
    // it makes itself.
    EXPECT_EQ(left->getMaxRequestedWidth(), 640u);
    EXPECT_EQ(right->getMaxRequestedHeight(), 400u);
}

TEST(DepthNode, NoPairNoToF) {
    DepthDevice d(onPlatform("qrnc2-stereo", 0, false, false));
    Pipeline p(d.device);
    auto depth = p.create<Depth>();
    EXPECT_EQ(errorOf([&] { depth->depth(); }), "Device has no stereo camera pair for Depth node.");
    // A failed wiring must not mark the node as wired.
    EXPECT_FALSE(depth->isWired());
}

TEST(DepthNode, NeuralRowForFps19) {
    DepthDevice d(qrnc4Full({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    Pipeline p(d.device);
    auto depth = p.create<Depth>();
    depth->build(A::NEURAL, 19.0f, Depth::Size{864, 540});
    depth->depth();
    EXPECT_EQ(depth->getResolvedConfig(), Depth::Config(DeviceModelZoo::NEURAL_DEPTH_864X540));
    auto neural = depth->getNeuralDepth();
    ASSERT_TRUE(neural);
    // Rectification has to deliver the frame size of the chosen model, here 864 x 540, and the
    // cameras below are asked for the same width.
    EXPECT_EQ(neural->rectification->properties.outputWidth, 864u);
    EXPECT_EQ(neural->rectification->properties.outputHeight, 540u);
    EXPECT_EQ(neural->neuralNetwork->properties.deviceModel, DeviceModelZoo::NEURAL_DEPTH_864X540);
    EXPECT_EQ(&depth->rectifiedLeft(), &neural->rectification->output1);
    for (const auto& camera : camerasOf(p)) EXPECT_EQ(camera->getMaxRequestedWidth(), 864u);
}

TEST(DepthNode, AutoOnQrnc4PicksNeuralAssistedStereo) {
    DepthDevice d(qrnc4Full());
    Pipeline p(d.device);
    auto depth = p.create<Depth>();
    // No build() or setAlgorithm() call comes before this, so the algorithm, size and rate are all
    // left to Depth.
    auto& out = depth->depth();
    ASSERT_EQ(depth->getResolvedAlgorithm(), A::NEURAL_ASSISTED_STEREO);
    auto composite = depth->getNeuralAssistedStereo();
    ASSERT_TRUE(composite);
    EXPECT_EQ(&out, &composite->stereoDepth->depth);
    // The two stages work at different sizes: the nano model supplies the neural depth, while the
    // cameras are still asked for the full 1280 pixels of width.
    EXPECT_EQ(composite->neuralDepth->neuralNetwork->properties.deviceModel, DeviceModelZoo::NEURAL_DEPTH_NANO);
    const auto cameras = camerasOf(p);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0]->getMaxRequestedWidth(), 1280u);
}

TEST(DepthNode, GpuStereoWiring) {
    DepthDevice d(qrnc4Full());
    Pipeline p(d.device);
    auto depth = p.create<Depth>();
    depth->build(A::GPU_STEREO, 30.0f, Depth::Size{1280, 800});
    auto& out = depth->depth();
    auto gpu = depth->getGPUStereo();
    ASSERT_TRUE(gpu);
    EXPECT_EQ(&out, &gpu->depth);
    // The rectification member must be checked before use: the next line dereferences it once to
    // reach the node and again to reach its output.
    ASSERT_TRUE(gpu->rectification);
    EXPECT_EQ(&depth->rectifiedRight(), &(*gpu->rectification)->output2);
}

TEST(DepthNode, RefusedWiringsLeaveNothingBehind) {
    DepthDevice d(qrnc4Full());
    struct Case {
        const char* name;
        // Runs outside errorOf, so it may only record a request. The refusal has to come from the
        // depth() call that follows; a throw from here would end the whole test.
        std::function<void(Depth&)> setup;
        std::string error;
    };
    // The sizes sit just past a limit: 2600 is 8 pixels wider than the largest profile's 2592, and
    // 1000 is 62 x 16 + 8, so not a multiple of 16. The pair in the last row is distinct and
    // explicit, so the setter accepts it and only the wiring can refuse it.
    const std::vector<Case> cases{
        {"GPU too large", [](Depth& n) { n.build(A::GPU_STEREO, 5.0f, Depth::Size{2600, 1944}); },
         "Depth: resolution exceeds the maximum supported by the requested algorithm (largest profile: 2592x1944)."},
        {"stereo width", [](Depth& n) { n.build(A::STEREO, 10.0f, Depth::Size{1000, 600}); },
         "Depth: StereoDepth requires width to be a multiple of 16 (requested 1000x600)."},
        {"strict auto", [](Depth& n) { n.build(A::AUTO, 120.0f, Depth::Size{1280, 800}); },
         "Depth: no available algorithm can serve the requested resolution 1280x800 at 120 FPS."},
        {"unknown value", [](Depth& n) { n.setAlgorithm(static_cast<A>(42)); },
         "Depth: algorithm value 42 is not a Depth algorithm."},
        {"model not in zoo", [](Depth& n) { n.build(A::NEURAL, DeviceModelZoo::NEURAL_DEPTH_LARGE, std::nullopt, std::nullopt); },
         "Depth selected NeuralDepth model is not available on this device."},
        {"ToF missing", [](Depth& n) { n.setAlgorithm(A::TOF); }, "Depth algorithm TOF is not supported on this device."},
        {"pair not reported",
         [](Depth& n) { n.setStereoPair(StereoPair{CameraBoardSocket::CAM_A, CameraBoardSocket::CAM_B}); },
         "Depth: requested stereo camera pair is not reported by Device::getStereoPairs()."},
    };
    for (const auto& c : cases) {
        // A new pipeline per case keeps the node count below meaningful, while the device is
        // shared because the cases do not alter it.
        Pipeline p(d.device);
        auto depth = p.create<Depth>();
        c.setup(*depth);
        EXPECT_EQ(errorOf([&] { depth->depth(); }), c.error) << c.name;
        EXPECT_FALSE(depth->isWired()) << c.name;
        EXPECT_TRUE(depth->getChildren().empty()) << c.name;
        // The one node left is Depth itself, so cameras made during the attempt would show up
        // here.
        EXPECT_EQ(p.getAllNodes().size(), 1u) << c.name;
    }
}

TEST(DepthNode, FailedChildLeavesNoHalfMadeBackend) {
    // The device refuses the ToF sensor's build after the Depth node made its ToF child.
    DepthDevice d(onPlatform("qrnc2-stereo", 0, true));
    Pipeline p(d.device);
    auto blocker = p.create<ToFBase>();
    // Takes CAM_D first, which is what makes the later build of Depth's own ToF child fail.
    blocker->build(CameraBoardSocket::CAM_D);
    auto depth = p.create<Depth>();
    depth->setAlgorithm(A::TOF);
    // Checks only that some error is raised; its wording is left open.
    EXPECT_NE(errorOf([&] { depth->depth(); }), "no error");
    EXPECT_TRUE(depth->getChildren().empty());
    EXPECT_FALSE(depth->getToF());
    // The blocker and the Depth node; the half-made child must be gone from the pipeline as well
    // as from its parent.
    EXPECT_EQ(p.getAllNodes().size(), 2u);
}

TEST(DepthNode, FailedQueryNamesTheDevice) {
    DepthDevice d(qrnc4Full());
    emulator::CallFault refuse;
    refuse.refuse = true;
    refuse.refuseText = "zoo unreadable";
    // The fault is set after the session is open, so it hits the zoo query made during wiring.
    d.emulated->firmware().setFault("getSupportedDeviceModels", refuse);
    Pipeline p(d.device);
    auto depth = p.create<Depth>();
    // The message is built in layers: Depth adds the device id and the query's name, the RPC layer
    // adds its own prefix, and the injected refusal text ends it.
    EXPECT_EQ(errorOf([&] { depth->depth(); }),
              "Depth: device " + d.device->getDeviceInfo().getDeviceId() +
                  " failed to answer getSupportedDeviceModels: RPC 'getSupportedDeviceModels' failed: zoo unreadable");
    EXPECT_FALSE(depth->isWired());
}

TEST(DepthNode, StereoPairRequests) {
    // Needs no pipeline or device: the setter judges the pair by itself, and whether a device
    // reports it is checked only at wiring.
    auto depth = std::make_shared<Depth>();
    const std::string refused = "Depth: stereo pair requires two distinct, explicit camera sockets.";
    EXPECT_EQ(errorOf([&] { depth->setStereoPair(StereoPair{CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_B}); }), refused);
    EXPECT_EQ(errorOf([&] { depth->setStereoPair(StereoPair{CameraBoardSocket::AUTO, CameraBoardSocket::CAM_C}); }), refused);
    // Neither refused pair may be stored.
    EXPECT_FALSE(depth->getRequestedStereoPair());
    // A swapped pair is accepted and kept in the order given, CAM_C as left.
    depth->setStereoPair(StereoPair{CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_B});
    ASSERT_TRUE(depth->getRequestedStereoPair());
    EXPECT_EQ(depth->getRequestedStereoPair()->left, CameraBoardSocket::CAM_C);
    // An empty request clears the earlier one.
    depth->setStereoPair(std::nullopt);
    EXPECT_FALSE(depth->getRequestedStereoPair());
    // Outside a pipeline nothing is wired.
    EXPECT_EQ(errorOf([&] { depth->hasRectifiedOutputs(); }),
              "Depth: attach the node to a pipeline with a device before querying rectified outputs.");
    EXPECT_EQ(depth->getName(), std::string("DeviceNodeGroup"));
}

TEST(DepthNode, ToFBackendHasNoRectifiedPair) {
    DepthDevice d(onPlatform("qrnc2-stereo", 0, true));
    Pipeline p(d.device);
    auto depth = p.create<Depth>();
    depth->depth();
    EXPECT_EQ(depth->getResolvedAlgorithm(), A::TOF);
    ASSERT_TRUE(depth->getToF());
    // A second access returns the same port, so asking again does not wire the graph anew.
    EXPECT_EQ(&depth->depth(), &depth->getToF()->depth);
    // This query answers false without throwing, whereas rectifiedLeft() below throws, so callers
    // can ask first.
    EXPECT_FALSE(depth->hasRectifiedOutputs());
    EXPECT_FALSE(depth->getResolvedStereoPair());
    EXPECT_EQ(errorOf([&] { depth->rectifiedLeft(); }),
              "Depth: rectified outputs are unavailable for the TOF backend. Select a stereo-based algorithm if a "
              "rectified pair is required.");
}

TEST(DepthNode, AlignmentChild) {
    {
        DepthDevice d(onPlatform("qrnc2-stereo", 0, false));
        Pipeline p(d.device);
        auto colour = p.create<Camera>()->build(CameraBoardSocket::CAM_A);
        auto* target = colour->requestOutput({640, 480});
        auto depth = p.create<Depth>();
        // The target must be set before the first output access, since that access decides where
        // the alignment takes place.
        depth->setAlignTo(*target);
        auto& out = depth->depth();
        // QRNC2 stereo aligns in the matcher.
        EXPECT_EQ(&out, &depth->getStereoDepth()->depth);
        // The colour output feeds the matcher directly, so no ImageAlign child is made.
        EXPECT_TRUE(linked(*target, depth->getStereoDepth()->inputAlignTo));
        EXPECT_FALSE(depth->getImageAlign());
    }
    {
        DepthDevice d(qrnc4Full());
        Pipeline p(d.device);
        auto colour = p.create<Camera>()->build(CameraBoardSocket::CAM_A);
        auto* target = colour->requestOutput({640, 480});
        auto depth = p.create<Depth>();
        depth->build(A::GPU_STEREO, 30.0f);
        depth->setAlignTo(*target);
        auto& out = depth->depth();
        auto align = depth->getImageAlign();
        ASSERT_TRUE(align);
        // With an ImageAlign child, depth() hands out the aligned output instead of the GPU
        // back-end's, which becomes the child's input.
        EXPECT_EQ(&out, &align->outputAligned);
        EXPECT_FALSE(align->runOnHost());
        EXPECT_TRUE(linked(depth->getGPUStereo()->depth, align->input));
        EXPECT_TRUE(linked(*target, align->inputAlignTo));
    }
}

}  // namespace
