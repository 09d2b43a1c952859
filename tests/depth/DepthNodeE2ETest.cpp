// The Depth node end to end against emulated devices looking at the depth scene. On a QRNC4 the
// neural and GPU back-ends answer with the scene's depth in the rectified left view;
// neural-assisted stereo matches the pair its pattern injector painted from the neural
// disparity, and its stereo engine keeps its default reference, the rectified right view;
// ToF-stereo fusion fuses the neural depth with a ToF sensor's in the neural view. On a QRNC2
// classic stereo matches the rendered pair, and with alignment on it re-projects the depth into
// the colour camera's output. Either way the depth must reach the application per plane as the
// scene describes it, in its reference view's geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "depth/DepthDevices.hpp"
#include "support/DepthSceneTruth.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/emulator/scene/DepthScene.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/Depth.hpp"
#include "tavk/pipeline/node/beta/ToFStereoFusion.hpp"
#include "tavk/properties/DepthProperties.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"
#include "tavk/serialization/Serialize.hpp"

namespace {

using namespace tavk;
using namespace tavk::node;
using namespace tavk::test;
using namespace std::chrono_literals;
using A = Depth::Algorithm;

std::shared_ptr<ImgFrame> next(MessageQueue& queue) {
    bool timedOut = false;
    auto frame = queue.get<ImgFrame>(60s, timedOut);
    EXPECT_FALSE(timedOut);
    return frame;
}

double median(std::vector<double> values) {
    if (values.empty()) return std::nan("");
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The facing planes' depth (mm) in `depth` seen through `view`, against the scene's plane
// depths, away from edges. With `maskedAllowed` pixels without depth (0) are left out of the
// comparison, else they count as measured.
void expectPlanes(const ImgFrame& depth, const emulator::scene::Camera& view, double tolerance = 0.02,
                  bool maskedAllowed = false) {
    const auto& scene = emulator::scene::DepthScene::standard();
    cv::Mat surfaces;
    const cv::Mat truth = scene.depthMap(view, &surfaces);
    const cv::Mat measured(static_cast<int>(depth.getHeight()), static_cast<int>(depth.getWidth()), CV_16U,
                           const_cast<std::uint8_t*>(depth.getData().data()));
    for (const auto* name : {"near", "mid"}) {
        cv::Mat mask = surfaces == scene.surfaceIndex(name);
        cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
        std::vector<double> got, want;
        for (int v = 0; v < mask.rows; ++v) {
            for (int u = 0; u < mask.cols; ++u) {
                if (!mask.at<std::uint8_t>(v, u)) continue;
                if (maskedAllowed && measured.at<std::uint16_t>(v, u) == 0) continue;
                got.push_back(measured.at<std::uint16_t>(v, u));
                want.push_back(truth.at<float>(v, u) * 1000.0);
            }
        }
        ASSERT_GT(got.size(), 100u) << name;
        EXPECT_NEAR(median(got), median(want), tolerance * median(want)) << name;
    }
}

void expectPlanes(const ImgFrame& depth, const CalibrationHandler& calibration, CameraBoardSocket view) {
    expectPlanes(depth, truthCamera(depth.transformation, calibration, view));
}

// The schema the emulated device received, asked by node names and port names.
struct ReceivedSchema {
    explicit ReceivedSchema(emulator::EmulatedDevice& device) {
        const auto received = device.firmware().pipeline().schema();
        EXPECT_TRUE(received);
        if (received) schema = *received;
    }
    /// The id of the node of this name under `parent` (-1: none); ids of all parents when `parent` is -2.
    std::int64_t id(const std::string& name, std::int64_t parent = -2) const {
        for (const auto& [id, node] : schema.nodes)
            if (node.name == name && (parent == -2 || node.parentId == parent)) return id;
        return -1;
    }
    bool linked(std::int64_t from, const std::string& output, std::int64_t to, const std::string& input) const {
        return std::any_of(schema.connections.begin(), schema.connections.end(), [&](const auto& c) {
            return c.node1Id == from && c.node1Output == output && c.node2Id == to && c.node2Input == input;
        });
    }
    template <class Record>
    Record record(std::int64_t node) const {
        Record decoded;
        utility::deserialize<SerializationType::LIBNOP_BYTES>(schema.nodes.at(node).properties, decoded);
        return decoded;
    }
    PipelineSchema schema;
};

// A QRNC4 back-end as the device received it: its Sync, MessageDemux and Rectification
// children linked into its internal frame inputs.
void expectBackendSchema(const ReceivedSchema& received, const std::string& name) {
    const auto backend = received.id(name);
    ASSERT_GE(backend, 0) << name;
    const auto sync = received.id("Sync", backend), demux = received.id("MessageDemux", backend),
               rectification = received.id("Rectification", backend);
    ASSERT_TRUE(sync >= 0 && demux >= 0 && rectification >= 0) << name;
    EXPECT_TRUE(received.linked(sync, "out", demux, "input"));
    EXPECT_TRUE(received.linked(demux, "left", rectification, "input1"));
    EXPECT_TRUE(received.linked(demux, "right", rectification, "input2"));
    EXPECT_TRUE(received.linked(rectification, "output1", backend, "leftFrameInternal"));
    EXPECT_TRUE(received.linked(rectification, "output2", backend, "rightFrameInternal"));
}

struct Backend {
    A algorithm;
    CameraBoardSocket view;  ///< the rectified view the depth is aligned to
};

void PrintTo(const Backend& b, std::ostream* os) {
    *os << toString(b.algorithm) << " aligned to socket " << static_cast<int>(b.view);
}

class DepthNodeEndToEnd : public testing::TestWithParam<Backend> {};

TEST_P(DepthNodeEndToEnd, DeliversTheScenesDepth) {
    const auto [algorithm, view] = GetParam();
    DepthDevice d(qrnc4Full({2, 3, 4}));
    const auto calibration = d.device->readCalibration();
    Pipeline p(d.device);
    auto depth = p.create<Depth>();
    depth->build(algorithm, 10.0f, Depth::Size{640, 400});
    auto depthQueue = depth->depth().createOutputQueue(2, false);
    auto& rectified = view == CameraBoardSocket::CAM_B ? depth->rectifiedLeft() : depth->rectifiedRight();
    auto rectifiedQueue = rectified.createOutputQueue(2, false);
    p.start();
    const auto frame = next(*depthQueue);
    const auto reference = next(*rectifiedQueue);
    ASSERT_TRUE(frame && reference);
    p.stop();

    const ReceivedSchema received(*d.emulated);
    if (algorithm == A::GPU_STEREO) {
        expectBackendSchema(received, "GPUStereo");
        EXPECT_EQ(received.record<GPUStereoProperties>(received.id("GPUStereo")).initialConfig.confidenceThreshold, 10);
    } else if (algorithm == A::NEURAL) {
        expectBackendSchema(received, "NeuralDepth");
        const auto neural = received.id("NeuralDepth");
        EXPECT_EQ(received.record<NeuralDepthProperties>(neural).initialConfig.getConfidenceThreshold(), 125);
        const auto network = received.id("NeuralNetwork", neural);
        ASSERT_GE(network, 0);
        EXPECT_EQ(received.record<NeuralNetworkProperties>(network).deviceModel, depth->getNeuralDepth()->neuralNetwork->properties.deviceModel);
        EXPECT_TRUE(received.linked(network, "out", neural, "nnDataInput"));
    }

    EXPECT_EQ(depth->getResolvedAlgorithm(), algorithm);
    EXPECT_EQ(frame->getType(), ImgFrame::Type::RAW16);
    EXPECT_EQ(frame->getWidth(), reference->getWidth());
    EXPECT_EQ(frame->getHeight(), reference->getHeight());
    EXPECT_EQ(frame->getInstanceNum(), static_cast<std::uint32_t>(view));
    EXPECT_EQ(frame->getInstanceNum(), reference->getInstanceNum());
    EXPECT_EQ(frame->transformation.getIntrinsicMatrix(), reference->transformation.getIntrinsicMatrix());
    expectPlanes(*frame, calibration, view);
}

INSTANTIATE_TEST_SUITE_P(Backends, DepthNodeEndToEnd,
                         testing::Values(Backend{A::NEURAL, CameraBoardSocket::CAM_B},
                                         Backend{A::GPU_STEREO, CameraBoardSocket::CAM_B},
                                         Backend{A::NEURAL_ASSISTED_STEREO, CameraBoardSocket::CAM_C}),
                         [](const auto& info) { return toString(info.param.algorithm); });

// Classic stereo on a QRNC2 gives the matcher's depth in its reference view. With alignment to
// the colour camera (the matcher re-projects on a QRNC2, an ImageAlign child on a QRNC4) the
// depth arrives in that camera's output geometry (its size, intrinsics and socket), planes
// still right.
TEST(DepthNodeEndToEnd, StereoAndAlignment) {
    DepthDeviceSpec qrnc2;
    qrnc2.profile = "qrnc2-stereo";
    struct Case {
        const char* name;
        DepthDeviceSpec spec;
        A algorithm;
        bool align;
    };
    const std::vector<Case> cases{{"QRNC2 stereo", qrnc2, A::STEREO, false},
                                  {"QRNC2 stereo aligned to CAM_A", qrnc2, A::STEREO, true},
                                  {"QRNC4 GPU stereo aligned to CAM_A", qrnc4Full({2, 3, 4}), A::GPU_STEREO, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DepthDevice d(c.spec);
        const auto calibration = d.device->readCalibration();
        Pipeline p(d.device);
        Node::Output* colour = nullptr;
        auto depth = p.create<Depth>();
        depth->build(c.algorithm, 10.0f, Depth::Size{640, 400});
        if (c.align) {
            colour = p.create<Camera>()->build(CameraBoardSocket::CAM_A)->requestOutput({640, 480});
            ASSERT_TRUE(colour);
            depth->setAlignTo(*colour);
        }
        auto depthQueue = depth->depth().createOutputQueue(2, false);
        ASSERT_EQ(depth->getResolvedAlgorithm(), c.algorithm);
        const bool left = c.algorithm == A::STEREO && depth->getStereoDepth()->initialConfig->algorithmControl.depthAlign ==
                                                          StereoDepthConfig::AlgorithmControl::DepthAlign::RECTIFIED_LEFT;
        const auto view = c.align ? CameraBoardSocket::CAM_A : left ? CameraBoardSocket::CAM_B : CameraBoardSocket::CAM_C;
        auto& referenceOutput = c.align ? *colour : left ? depth->rectifiedLeft() : depth->rectifiedRight();
        auto referenceQueue = referenceOutput.createOutputQueue(2, false);
        p.start();
        const auto frame = next(*depthQueue);
        const auto reference = next(*referenceQueue);
        ASSERT_TRUE(frame && reference);
        p.stop();

        EXPECT_EQ(frame->getType(), ImgFrame::Type::RAW16);
        EXPECT_EQ(frame->getWidth(), reference->getWidth());
        EXPECT_EQ(frame->getHeight(), reference->getHeight());
        EXPECT_EQ(frame->getInstanceNum(), static_cast<std::uint32_t>(view));
        EXPECT_EQ(frame->getInstanceNum(), reference->getInstanceNum());
        EXPECT_EQ(frame->transformation.getIntrinsicMatrix(), reference->transformation.getIntrinsicMatrix());
        if (c.align) {
            EXPECT_EQ(frame->getWidth(), 640u);
            EXPECT_EQ(frame->getHeight(), 480u);
        }
        expectPlanes(*frame, calibration, view);
    }
}

// ToF-stereo fusion on a QRNC4 whose ToF sensor looks at the scene beside the stereo pair: the
// fused depth arrives in the neural network's rectified left view at its input size, each plane
// within 1 % of the scene, and no pixel whose fused confidence is below the threshold keeps a
// depth. The ToF sensor sees less than the stereo view, so where the neural depth stands alone
// its confidence is halved and a threshold of 0.75 masks it. Cropped to the ToF overlap, the
// frames shrink and their intrinsics follow.
TEST(DepthNodeEndToEnd, ToFStereoFusion) {
    std::array<std::array<float, 3>, 3> wholeView{};
    for (const bool crop : {false, true}) {
        SCOPED_TRACE(crop ? "cropped to the ToF overlap" : "whole view");
        auto spec = qrnc4Full({2, 10});
        spec.tofSocket = true;
        DepthDevice d(spec);
        const auto calibration = d.device->readCalibration();
        Pipeline p(d.device);
        auto depth = p.create<Depth>();
        depth->build(A::TOF_STEREO_FUSION, 10.0f);
        auto depthQueue = depth->depth().createOutputQueue(4, false);
        auto confidenceQueue = depth->confidence().createOutputQueue(4, false);
        const auto fusion = depth->getToFStereoFusion();
        ASSERT_TRUE(fusion);
        constexpr float kThreshold = 0.75f;
        fusion->initialConfig->confidenceThreshold = kThreshold;
        fusion->initialConfig->cropToOverlap = crop;
        p.start();
        auto frame = next(*depthQueue);
        auto confidence = next(*confidenceQueue);
        while (frame && confidence && frame->getSequenceNum() != confidence->getSequenceNum()) {
            if (frame->getSequenceNum() < confidence->getSequenceNum()) frame = next(*depthQueue);
            else confidence = next(*confidenceQueue);
        }
        ASSERT_TRUE(frame && confidence);
        p.stop();

        // As the device received it: the fusion's own Sync joins the neural and ToF depths, and
        // its network child (the zoo's fusion model) answers on "nnDataInput".
        const ReceivedSchema received(*d.emulated);
        const auto node = received.id("ToFStereoFusion");
        ASSERT_GE(node, 0);
        const auto record = received.record<beta::ToFStereoFusionProperties>(node);
        EXPECT_FLOAT_EQ(record.initialConfig.confidenceThreshold, kThreshold);
        EXPECT_EQ(record.initialConfig.cropToOverlap, crop);
        const auto sync = received.id("Sync", node), network = received.id("NeuralNetwork", node),
                   neural = received.id("NeuralDepth", node);
        ASSERT_TRUE(sync >= 0 && network >= 0 && neural >= 0);
        EXPECT_TRUE(received.linked(sync, "out", node, "syncedInputs"));
        EXPECT_TRUE(received.linked(neural, "depth", sync, "neuralDepth"));
        EXPECT_TRUE(received.linked(neural, "confidence", sync, "neuralConfidence"));
        EXPECT_TRUE(received.linked(node, "nnInput", network, "in"));
        EXPECT_TRUE(received.linked(network, "out", node, "nnDataInput"));
        EXPECT_EQ(received.record<NeuralNetworkProperties>(network).deviceModel, DeviceModelZoo::TOF_NEURAL_FUSION_672X804);

        EXPECT_EQ(frame->getType(), ImgFrame::Type::RAW16);
        const auto k = frame->transformation.getIntrinsicMatrix();
        if (crop) {
            // The ToF sensor, right of the left camera with a narrower lens, misses the view's left edge.
            EXPECT_LT(frame->getWidth(), 576u);
            EXPECT_LE(frame->getHeight(), 360u);
            const float left = wholeView[0][2] - k[0][2], top = wholeView[1][2] - k[1][2];
            EXPECT_GT(left, 0.0f);
            EXPECT_LE(left + frame->getWidth(), 576.0f);
            EXPECT_GE(top, 0.0f);
            EXPECT_LE(top + frame->getHeight(), 360.0f);
            EXPECT_FLOAT_EQ(k[0][0], wholeView[0][0]);
        } else {
            EXPECT_EQ(frame->getWidth(), 576u);
            EXPECT_EQ(frame->getHeight(), 360u);
            wholeView = k;
        }
        EXPECT_EQ(frame->getInstanceNum(), static_cast<std::uint32_t>(CameraBoardSocket::CAM_B));
        ASSERT_EQ(confidence->getWidth(), frame->getWidth());
        ASSERT_EQ(confidence->getHeight(), frame->getHeight());
        // The rectified view keeps the left camera's centre.
        CameraBoardSocket origin = CameraBoardSocket::AUTO;
        const auto leftToOrigin = calibration.getExtrinsicsToOrigin(CameraBoardSocket::CAM_B, false, origin);
        const auto centre = frame->transformation.getExtrinsics().translation;
        EXPECT_NEAR(centre.x, leftToOrigin[0][3], 1e-3);
        EXPECT_NEAR(centre.y, leftToOrigin[1][3], 1e-3);
        EXPECT_NEAR(centre.z, leftToOrigin[2][3], 1e-3);

        const auto depthData = frame->getData();
        const auto confidenceData = confidence->getData();
        std::size_t masked = 0, kept = 0, leaks = 0;
        for (std::size_t i = 0; i < confidenceData.size(); ++i) {
            std::uint16_t mm;
            std::memcpy(&mm, depthData.data() + 2 * i, 2);
            if (confidenceData[i] < kThreshold * 255.0f) {
                ++masked;
                if (mm != 0) ++leaks;
            } else if (mm != 0) {
                ++kept;
            }
        }
        EXPECT_EQ(leaks, 0u);
        if (!crop) {
            EXPECT_GT(masked, confidenceData.size() / 20) << "the view beyond the ToF sensor is masked";
        }
        EXPECT_GT(kept, confidenceData.size() / 4);
        // A cropped frame's intrinsics follow the crop, so the planes must still come out right.
        expectPlanes(*frame, truthCameraOfView(frame->transformation), 0.01, true);
    }
}

}  // namespace
