// The QRNC4 depth back-ends as the emulator plays them. No matching or network runs here: the
// GPU stereo engine and the neural-depth engine answer each rectified pair with the depth
// scene's ground truth for the left view (RAW16 millimetres along the optical axis, at the
// frame's size, carrying its transformation), the disparity that depth gives over the pair's
// baseline (RAW16, 1/8 pixel) and a confidence of 255 where the view hits a surface. Both refuse
// devices other than QRNC4 at build (Vpp, which paints with that disparity, is in Vpp.cpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>

#include <opencv2/calib3d.hpp>

#include "nodes/camera/SensorFrame.hpp"
#include "nodes/depth/DepthSensors.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::emulator {
namespace {

using namespace std::chrono_literals;

void requireQrnc4(const NodeContext& context, const std::string& node) {
    if (context.profile.value("platformCode", 0) != 4) {
        throw std::runtime_error(node + " node is only supported on QRNC4 devices.");
    }
}

// A frame of `image` (whose bytes `payload` holds) with the numbers, times and geometry of `like`.
std::shared_ptr<ImgFrame> frameLike(const ImgFrame& like, const cv::Mat& image, std::shared_ptr<Memory> payload,
                                    ImgFrame::Type type) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(type);
    frame->setSize(static_cast<std::uint32_t>(image.cols), static_cast<std::uint32_t>(image.rows));
    frame->setStride(static_cast<std::uint32_t>(image.cols * image.elemSize()));
    frame->transformation = like.transformation;
    frame->setInstanceNum(like.getInstanceNum());
    frame->setSequenceNum(like.getSequenceNum());
    frame->setTimestamp(like.getTimestamp());
    frame->setTimestampDevice(like.getTimestampDevice());
    frame->data = std::move(payload);
    return frame;
}

struct GroundTruth {
    cv::Mat depthMm;     // CV_16U
    cv::Mat disparity;   // CV_16U, 1/8 pixel
    cv::Mat confidence;  // CV_8U
    cv::Mat edge;        // CV_8U, none
    // The images' bytes, made on the first frame that sends each and shared by the later ones.
    std::shared_ptr<Memory> depthBytes, disparityBytes, confidenceBytes, edgeBytes;
};

std::shared_ptr<Memory> bytesOf(std::shared_ptr<Memory>& kept, const cv::Mat& image) {
    if (!kept) kept = imagePayload(image);
    return kept;
}

GroundTruth groundTruth(const ImgFrame& left, const ImgFrame& right, const nlohmann::json& profile) {
    const auto k = left.transformation.getIntrinsicMatrix();
    const auto pose = framePose(left, profile);
    const auto camera = sceneCamera(pose, k[0][0], k[1][1], k[0][2], k[1][2], static_cast<int>(left.getWidth()),
                                    static_cast<int>(left.getHeight()));
    const cv::Mat metres = scene::DepthScene::standard().depthMap(camera);
    const auto rightPose = framePose(right, profile);
    // Camera centres in the world: C = -R' t.
    const cv::Vec3d leftCentre = -(pose.rotation.t() * pose.translation);
    const cv::Vec3d rightCentre = -(rightPose.rotation.t() * rightPose.translation);
    const double baseline = cv::norm(leftCentre - rightCentre);
    GroundTruth truth;
    truth.depthMm.create(metres.size(), CV_16U);
    truth.disparity.create(metres.size(), CV_16U);
    truth.confidence.create(metres.size(), CV_8U);
    truth.edge = cv::Mat::zeros(metres.size(), CV_8U);
    for (int v = 0; v < metres.rows; ++v) {
        for (int u = 0; u < metres.cols; ++u) {
            const float z = metres.at<float>(v, u);
            const bool hit = z > 0.0f;
            truth.depthMm.at<std::uint16_t>(v, u) =
                hit ? static_cast<std::uint16_t>(std::min(65535.0, std::round(z * 1000.0))) : 0;
            truth.disparity.at<std::uint16_t>(v, u) =
                hit ? static_cast<std::uint16_t>(std::min(65535.0, std::round(8.0 * k[0][0] * baseline / z))) : 0;
            truth.confidence.at<std::uint8_t>(v, u) = hit ? 255 : 0;
        }
    }
    return truth;
}

// Pairs the two internal frame inputs by sequence number and answers each pair.
class DepthEngineNode : public EmulatedNode {
public:
    DepthEngineNode(const NodeObjInfo& info, NodeContext& context, std::string confidenceName, bool edge)
        : EmulatedNode(info, context), confidenceName(std::move(confidenceName)), edge(edge) {}

    void build() override { requireQrnc4(context, name()); }

private:
    void run() override {
        const auto leftIn = input("leftFrameInternal");
        const auto rightIn = input("rightFrameInternal");
        std::shared_ptr<ImgFrame> left;
        std::shared_ptr<ImgFrame> right;
        while (!stopping()) {
            if (!left) left = std::dynamic_pointer_cast<ImgFrame>(leftIn->pop(20ms));
            if (!right) right = std::dynamic_pointer_cast<ImgFrame>(rightIn->pop(20ms));
            if (!left || !right) continue;
            if (left->getSequenceNum() != right->getSequenceNum()) {
                // The older frame has no partner any more.
                (left->getSequenceNum() < right->getSequenceNum() ? left : right).reset();
                context.runtime.count(unpairedKey);
                continue;
            }
            // The scene is still: a view already answered is answered the same way.
            const auto k = left->transformation.getIntrinsicMatrix();
            const auto e = left->transformation.getExtrinsics();
            const auto key = std::make_tuple(left->getWidth(), left->getHeight(), k, e.rotationMatrix, e.translation.x,
                                             e.translation.y, e.translation.z, left->getInstanceNum(), right->getInstanceNum());
            if (!cached || cachedKey != key) {
                cached = groundTruth(*left, *right, context.profile);
                cachedKey = key;
            }
            auto& truth = *cached;
            // The frames of one view share its images' bytes: made only for outputs something reads.
            const auto out = [&](const std::string& port, const cv::Mat& image, std::shared_ptr<Memory>& bytes,
                                 ImgFrame::Type type) {
                if (hasLinks({"", port})) send(port, frameLike(*left, image, bytesOf(bytes, image), type));
            };
            out("depth", truth.depthMm, truth.depthBytes, ImgFrame::Type::RAW16);
            out("disparity", truth.disparity, truth.disparityBytes, ImgFrame::Type::RAW16);
            out(confidenceName, truth.confidence, truth.confidenceBytes, ImgFrame::Type::GRAY8);
            if (edge) out("edge", truth.edge, truth.edgeBytes, ImgFrame::Type::GRAY8);
            context.runtime.count(framesKey);
            left.reset();
            right.reset();
        }
    }

    const std::string confidenceName;
    const bool edge;
    const std::string unpairedKey = name() + ":unpaired", framesKey = name() + ":frames";
    using ViewKey = std::tuple<std::uint32_t, std::uint32_t, std::array<std::array<float, 3>, 3>,
                               std::vector<std::vector<float>>, float, float, float, std::uint32_t, std::uint32_t>;
    std::optional<GroundTruth> cached;
    ViewKey cachedKey;
};

class GPUStereoNode : public DepthEngineNode {
public:
    GPUStereoNode(const NodeObjInfo& info, NodeContext& context) : DepthEngineNode(info, context, "confidenceMap", false) {
        (void)decodeProperties<GPUStereoProperties>();
    }
};

class NeuralDepthNode : public DepthEngineNode {
public:
    NeuralDepthNode(const NodeObjInfo& info, NodeContext& context) : DepthEngineNode(info, context, "confidence", true) {
        (void)decodeProperties<NeuralDepthProperties>();
    }
};

}  // namespace

void registerDepthBackends() {
    registerEmulatedNode<GPUStereoNode>("GPUStereo");
    registerEmulatedNode<NeuralDepthNode>("NeuralDepth");
}

}  // namespace tavk::emulator
