// The device's ToF-stereo fusion. Each synced group (the neural depth and confidence of the
// rectified left view, the ToF sensor's depth and confidence) becomes the fusion network's
// input: the ToF depth is registered into the neural view through the calibration (each neural
// pixel's point is looked up in the ToF image, and the ToF point found there is carried back
// into the neural view), both confidences are scaled to 0..1, and the four planes go out on
// "nnInput" (tensor names in nodes/depth/DepthFusion.hpp). The network's answer on "nnDataInput"
// becomes depth (RAW16, millimetres) and confidence (GRAY8, 255 certain) in the neural view:
// pixels whose confidence is below confidenceThreshold are masked (0 in both), and with
// cropToOverlap both images are cropped to the rectangle the ToF sensor covers. QRNC4 only.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "nodes/camera/SensorFrame.hpp"
#include "nodes/depth/DepthFusion.hpp"
#include "nodes/depth/DepthSensors.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::emulator {
namespace {

using namespace std::chrono_literals;

// A ToF return of 500 amplitude counts (confidence 5000) is as certain as the sensor gets.
constexpr float kFullToFConfidence = 5000.0f;
// Groups whose answer has not come back yet; older ones are given up.
constexpr std::size_t kMaxPending = 16;

std::shared_ptr<ImgFrame> member(MessageGroup& group, const char* name) {
    auto frame = std::dynamic_pointer_cast<ImgFrame>(group[name]);
    if (!frame) throw std::runtime_error(std::string("the synced group has no frame ") + name);
    if (frame->getData().size() < static_cast<std::size_t>(frame->getWidth()) * frame->getHeight() * (frame->getType() == ImgFrame::Type::RAW16 ? 2 : 1))
        throw std::runtime_error(std::string("frame ") + name + " is shorter than its size");
    return frame;
}

// A frame's pixels as numbers: RAW16 as is, 8-bit types as is.
class Pixels {
public:
    explicit Pixels(const ImgFrame& frame)
        : data(frame.getData().data()), width(frame.getWidth()), wide(frame.getType() == ImgFrame::Type::RAW16) {}
    float operator()(int u, int v) const {
        const std::size_t i = static_cast<std::size_t>(v) * width + u;
        if (!wide) return data[i];
        std::uint16_t value;
        std::memcpy(&value, data + i * 2, 2);
        return value;
    }

private:
    const std::uint8_t* data;
    std::size_t width;
    bool wide;
};

cv::Matx33d intrinsics(const ImgFrame& frame) {
    const auto k = frame.transformation.getIntrinsicMatrix();
    return {k[0][0], k[0][1], k[0][2], k[1][0], k[1][1], k[1][2], 0, 0, 1};
}

class ToFStereoFusionNode : public EmulatedNode {
public:
    ToFStereoFusionNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), config(decodeProperties<beta::ToFStereoFusionProperties>().initialConfig) {}

    void build() override {
        if (context.profile.value("platformCode", 0) != 4)
            throw std::runtime_error("ToFStereoFusion is only supported on QRNC4 devices.");
    }

private:
    struct Pending {
        std::shared_ptr<ImgFrame> view;  // the neural depth frame: geometry and stamps of the answer
        cv::Rect overlap;                // where the ToF sensor sees in that view
    };

    // The scene is still: a group whose four frames lie in the payloads of the last group's, with
    // the same geometry, registers the same way, and an answer in the payload of the last one
    // (the network's answer to the same tensors) gives the same images. Frames and answers keep
    // their payloads alive here, so a payload seen again is the same bytes.
    struct Registered {
        std::vector<std::shared_ptr<ImgFrame>> frames;  // neural depth, neural confidence, ToF depth, ToF confidence
        std::shared_ptr<const NNData> tensors;
        cv::Rect overlap;
    };
    struct Finished {
        std::shared_ptr<Memory> answer;
        ImgTransformation view;
        cv::Rect overlap;
        cv::Mat depth, confidence;
        std::shared_ptr<Memory> depthBytes, confidenceBytes;
        ImgTransformation transformation;
    };

    static bool sameFrames(const std::vector<std::shared_ptr<ImgFrame>>& a, const std::vector<std::shared_ptr<ImgFrame>>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const ImgFrame& x = *a[i];
            const ImgFrame& y = *b[i];
            if (x.data != y.data || x.getWidth() != y.getWidth() || x.getHeight() != y.getHeight() ||
                x.getType() != y.getType() || x.getInstanceNum() != y.getInstanceNum() ||
                !x.transformation.isEqualTransformation(y.transformation))
                return false;
        }
        return true;
    }

    void run() override {
        const auto groups = input("syncedInputs");
        const auto answers = input("nnDataInput");
        while (!stopping()) {
            if (const auto group = std::dynamic_pointer_cast<MessageGroup>(groups->pop(5ms))) {
                try {
                    prepare(*group);
                } catch (const std::exception& e) {
                    deviceLog(LogLevel::WARN, std::string("fusion input dropped: ") + e.what());
                    context.runtime.count("ToFStereoFusion:badGroups");
                }
            }
            while (const auto message = answers->tryPop()) {
                if (const auto answer = std::dynamic_pointer_cast<NNData>(message)) {
                    try {
                        finish(*answer);
                    } catch (const std::exception& e) {
                        deviceLog(LogLevel::WARN, std::string("fusion answer dropped: ") + e.what());
                        context.runtime.count("ToFStereoFusion:badAnswers");
                    }
                }
            }
        }
    }

    void prepare(MessageGroup& group) {
        const auto neuralDepth = member(group, "neuralDepth");
        const auto neuralConfidence = member(group, "neuralConfidence");
        const auto tofDepth = member(group, "tofDepth");
        const auto tofConfidence = member(group, "tofConfidence");
        std::vector<std::shared_ptr<ImgFrame>> frames{neuralDepth, neuralConfidence, tofDepth, tofConfidence};
        if (registered && sameFrames(frames, registered->frames)) {
            auto tensors = std::make_shared<NNData>(*registered->tensors);
            tensors->setBufferMetadataFrom(neuralDepth.get());
            tensors->transformation = neuralDepth->transformation;
            queue(neuralDepth, registered->overlap, tensors);
            return;
        }
        const int width = static_cast<int>(neuralDepth->getWidth()), height = static_cast<int>(neuralDepth->getHeight());
        if (neuralConfidence->getWidth() != neuralDepth->getWidth() || neuralConfidence->getHeight() != neuralDepth->getHeight())
            throw std::runtime_error("neural depth and confidence differ in size");
        if (tofConfidence->getWidth() != tofDepth->getWidth() || tofConfidence->getHeight() != tofDepth->getHeight())
            throw std::runtime_error("ToF depth and confidence differ in size");
        const float neuralScale = neuralConfidence->getType() == ImgFrame::Type::RAW16 ? 65535.0f : 255.0f;

        // Neural view to ToF view: X_t = M X_n + b (metres).
        const auto poseN = framePose(*neuralDepth, context.profile);
        const auto poseT = framePose(*tofDepth, context.profile);
        const cv::Matx33d m = poseT.rotation * poseN.rotation.t();
        const cv::Vec3d b = poseT.translation - m * poseN.translation;
        const cv::Matx33d kn = intrinsics(*neuralDepth), kt = intrinsics(*tofDepth);
        const int tofWidth = static_cast<int>(tofDepth->getWidth()), tofHeight = static_cast<int>(tofDepth->getHeight());
        const Pixels neuralDepthAt(*neuralDepth), neuralConfidenceAt(*neuralConfidence), tofDepthAt(*tofDepth),
            tofConfidenceAt(*tofConfidence);

        const std::size_t area = static_cast<std::size_t>(width) * height;
        std::vector<float> nd(area, 0.0f), nc(area, 0.0f), td(area, 0.0f), tc(area, 0.0f);
        // The normalised ray of each column and row, divided once rather than per pixel.
        std::vector<double> rayX(static_cast<std::size_t>(width)), rayY(static_cast<std::size_t>(height));
        for (int u = 0; u < width; ++u) rayX[static_cast<std::size_t>(u)] = (u - kn(0, 2)) / kn(0, 0);
        for (int v = 0; v < height; ++v) rayY[static_cast<std::size_t>(v)] = (v - kn(1, 2)) / kn(1, 1);
        int left = width, top = height, right = -1, bottom = -1;
        for (int v = 0; v < height; ++v) {
            for (int u = 0; u < width; ++u) {
                const std::size_t i = static_cast<std::size_t>(v) * width + u;
                const float depth = neuralDepthAt(u, v);
                if (depth <= 0.0f) continue;
                nd[i] = depth;
                nc[i] = neuralConfidenceAt(u, v) / neuralScale;
                const double z = depth / 1000.0;
                const cv::Vec3d pn(rayX[static_cast<std::size_t>(u)] * z, rayY[static_cast<std::size_t>(v)] * z, z);
                const cv::Vec3d pt = m * pn + b;
                if (pt[2] <= 0.0) continue;
                const long ut = std::lround(kt(0, 0) * pt[0] / pt[2] + kt(0, 2));
                const long vt = std::lround(kt(1, 1) * pt[1] / pt[2] + kt(1, 2));
                if (ut < 0 || vt < 0 || ut >= tofWidth || vt >= tofHeight) continue;
                const float tofMm = tofDepthAt(static_cast<int>(ut), static_cast<int>(vt));
                if (tofMm <= 0.0f) continue;
                // The ToF point on the same ray of the ToF camera, back in the neural view: only
                // its distance along the neural axis is kept, (m' (qt - b))[2].
                const cv::Vec3d qt = pt * (tofMm / 1000.0 / pt[2]);
                const double qn = m(0, 2) * (qt[0] - b[0]) + m(1, 2) * (qt[1] - b[1]) + m(2, 2) * (qt[2] - b[2]);
                if (qn <= 0.0) continue;
                td[i] = static_cast<float>(qn * 1000.0);
                tc[i] = std::min(1.0f, tofConfidenceAt(static_cast<int>(ut), static_cast<int>(vt)) / kFullToFConfidence);
                left = std::min(left, u);
                right = std::max(right, u);
                top = std::min(top, v);
                bottom = std::max(bottom, v);
            }
        }

        auto tensors = std::make_shared<NNData>();
        fusion::addPlane(*tensors, fusion::kNeuralDepth, width, height, nd.data());
        fusion::addPlane(*tensors, fusion::kNeuralConfidence, width, height, nc.data());
        fusion::addPlane(*tensors, fusion::kToFDepth, width, height, td.data());
        fusion::addPlane(*tensors, fusion::kToFConfidence, width, height, tc.data());
        tensors->setBufferMetadataFrom(neuralDepth.get());
        tensors->transformation = neuralDepth->transformation;

        const cv::Rect overlap = right >= left ? cv::Rect(left, top, right - left + 1, bottom - top + 1) : cv::Rect();
        registered = Registered{std::move(frames), tensors, overlap};
        queue(neuralDepth, overlap, tensors);
    }

    void queue(const std::shared_ptr<ImgFrame>& view, const cv::Rect& overlap, const std::shared_ptr<NNData>& tensors) {
        pending[view->getSequenceNum()] = Pending{view, overlap};
        while (pending.size() > kMaxPending) pending.erase(pending.begin());
        send("nnInput", tensors);
    }

    void finish(const NNData& answer) {
        const auto found = pending.find(answer.getSequenceNum());
        if (found == pending.end()) {
            context.runtime.count("ToFStereoFusion:unmatchedAnswers");
            return;
        }
        const Pending job = std::move(found->second);
        pending.erase(pending.begin(), std::next(found));
        if (!finished || finished->answer != answer.data || finished->overlap != job.overlap ||
            !finished->view.isEqualTransformation(job.view->transformation))
            finished = compute(answer, job);
        const auto& done = *finished;
        send("depth", frameOf(*job.view, done.transformation, done.depth, done.depthBytes, ImgFrame::Type::RAW16));
        send("confidence", frameOf(*job.view, done.transformation, done.confidence, done.confidenceBytes, ImgFrame::Type::GRAY8));
        context.runtime.count("ToFStereoFusion:frames");
    }

    Finished compute(const NNData& answer, const Pending& job) const {
        const auto depth = fusion::plane(answer, fusion::kDepth);
        const auto confidence = fusion::plane(answer, fusion::kConfidence);
        if (depth.width != static_cast<int>(job.view->getWidth()) || depth.height != static_cast<int>(job.view->getHeight()) ||
            confidence.width != depth.width || confidence.height != depth.height)
            throw std::runtime_error("the fusion network answered in another size");

        cv::Mat depthMm(depth.height, depth.width, CV_16U, cv::Scalar(0));
        cv::Mat certainty(depth.height, depth.width, CV_8U, cv::Scalar(0));
        for (int v = 0; v < depth.height; ++v) {
            for (int u = 0; u < depth.width; ++u) {
                const std::size_t i = static_cast<std::size_t>(v) * depth.width + u;
                const float c = confidence.values[i];
                if (!(c >= config.confidenceThreshold) || !(depth.values[i] > 0.0f)) continue;
                depthMm.at<std::uint16_t>(v, u) = cv::saturate_cast<std::uint16_t>(std::lround(depth.values[i]));
                certainty.at<std::uint8_t>(v, u) = cv::saturate_cast<std::uint8_t>(std::lround(std::min(c, 1.0f) * 255.0f));
            }
        }
        ImgTransformation transformation = job.view->transformation;
        if (config.cropToOverlap && job.overlap.area() > 0) {
            depthMm = depthMm(job.overlap).clone();
            certainty = certainty(job.overlap).clone();
            transformation.addCrop(job.overlap.x, job.overlap.y, job.overlap.width, job.overlap.height);
        }
        return {answer.data, job.view->transformation, job.overlap, depthMm, certainty, imagePayload(depthMm),
                imagePayload(certainty), transformation};
    }

    static std::shared_ptr<ImgFrame> frameOf(const ImgFrame& like, const ImgTransformation& transformation,
                                             const cv::Mat& image, std::shared_ptr<Memory> bytes, ImgFrame::Type type) {
        auto frame = std::make_shared<ImgFrame>();
        frame->setType(type);
        frame->setSize(static_cast<std::uint32_t>(image.cols), static_cast<std::uint32_t>(image.rows));
        frame->setStride(static_cast<std::uint32_t>(image.cols * image.elemSize()));
        frame->sourceFb = frame->fb;
        frame->transformation = transformation;
        frame->setInstanceNum(like.getInstanceNum());
        frame->setSequenceNum(like.getSequenceNum());
        frame->setTimestamp(like.getTimestamp());
        frame->setTimestampDevice(like.getTimestampDevice());
        frame->data = std::move(bytes);
        return frame;
    }

    const beta::ToFStereoFusionConfig config;
    std::map<std::int64_t, Pending> pending;
    std::optional<Registered> registered;
    std::optional<Finished> finished;
};

}  // namespace

void registerToFStereoFusion() {
    registerEmulatedNode<ToFStereoFusionNode>("ToFStereoFusion");
}

}  // namespace tavk::emulator
