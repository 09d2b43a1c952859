// The device's network runner. No host runs a compiled blob, so each model kind gets a stand-in:
// - a scene-oracle model file (nodes/nn/SceneOracle.hpp) encodes what the scene drew in the frame
//   (on depth-scene devices: the depth scene's upright panels as the frame's camera saw them);
// - any other model file is run as ONNX by OpenCV's dnn module on the frame's pixels (planar
//   float, channel order as the frame has it), its outputs sent as FP16 tensors;
// - a compiled blob gives deterministic tensors of the shapes and types its header declares;
// - the device-zoo ToF-stereo fusion network is played by the fusion stand-in
//   (nodes/depth/DepthFusion.hpp); the zoo's neural-depth networks run inside the NeuralDepth node.
// Every result goes on "out" with the frame's metadata and transformation, and the input frame
// on "passthrough".
#include <opencv2/dnn.hpp>

#include <cmath>
#include <cstring>

#include "nodes/camera/CameraSensor.hpp"
#include "nodes/depth/DepthFusion.hpp"
#include "nodes/nn/SceneOracle.hpp"
#include "runtime/NodeRegistry.hpp"
#include "runtime/TakeAsArrives.hpp"
#include "tavk/device/OpenVINO.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"

namespace tavk::emulator {
namespace {

// The frame's pixels as a [1, C, H, W] float blob (colour frames keep their channel order).
cv::Mat frameBlob(const ImgFrame& frame) {
    const int w = static_cast<int>(frame.getWidth()), h = static_cast<int>(frame.getHeight());
    const auto data = frame.getData();
    using T = ImgFrame::Type;
    int channels = 1;
    bool planar = true;
    switch (frame.getType()) {
        case T::BGR888p:
        case T::RGB888p: channels = 3; break;
        case T::BGR888i:
        case T::RGB888i: channels = 3; planar = false; break;
        case T::GRAY8:
        case T::RAW8:
        case T::NV12: channels = 1; break;  // NV12: its luma plane
        default: throw std::runtime_error("NeuralNetwork: unsupported input frame type");
    }
    const std::size_t area = static_cast<std::size_t>(w) * h;
    if (data.size() < area * (planar ? (frame.getType() == T::NV12 ? 1 : channels) : channels))
        throw std::runtime_error("NeuralNetwork: frame shorter than its size");
    const int shape[] = {1, channels, h, w};
    cv::Mat blob(4, shape, CV_32F);
    auto* out = blob.ptr<float>();
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < area; ++i)
            out[c * area + i] = planar ? data[c * area + i] : data[i * channels + c];
    return blob;
}

class NeuralNetworkNode : public EmulatedNode {
public:
    NeuralNetworkNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<NeuralNetworkProperties>()) {
        for (const auto& [key, port] : info.ioInfo)
            if (port.type != NodeIoInfo::Type::MSender && port.type != NodeIoInfo::Type::SSender) inputPorts.push_back(key);
    }

    void build() override {
        const bool blob = properties.modelSource == NeuralNetworkProperties::ModelSource::BLOB;
        const auto model = nodeAsset(blob ? properties.blobUri : properties.modelUri);
        if (!model) {
            if (properties.deviceModel == DeviceModelZoo::TOF_NEURAL_FUSION_672X804) {
                fusionStandIn = true;
                deviceLog(LogLevel::INFO,
                          "stand-in: the zoo model TOF_NEURAL_FUSION_672X804 cannot run here; its inputs are fused by "
                          "confidence-weighted averaging");
                return;
            }
            if (properties.deviceModel) return;  // a model the device keeps itself: nothing to run here
            throw std::runtime_error("NeuralNetwork: model asset not found");
        }
        if (blob) {
            const OpenVINO::Blob parsed{std::vector<std::uint8_t>(*model)};
            outputs.assign(parsed.networkOutputs.begin(), parsed.networkOutputs.end());
            std::sort(outputs.begin(), outputs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            deviceLog(LogLevel::INFO, "stand-in: compiled blobs give deterministic tensors of their declared shapes");
            return;
        }
        oracle = SceneOracle::parse(*model);
        if (oracle) return;
        try {
            net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model->data()), model->size());
        } catch (const cv::Exception& e) {
            throw std::runtime_error(std::string("NeuralNetwork: cannot load the model: ") + e.what());
        }
        outputNames = net.getUnconnectedOutLayersNames();
    }

private:
    void run() override {
        if (!oracle && net.empty() && outputs.empty() && !fusionStandIn) return drain();
        const auto in = input("in");
        const auto scene = sceneOf(context.profile);
        while (!stopping()) {
            const auto message = in->pop(std::chrono::milliseconds(50));
            if (!message) continue;
            const auto buffer = std::dynamic_pointer_cast<Buffer>(message);
            if (!buffer) continue;
            std::shared_ptr<NNData> result;
            try {
                result = infer(*buffer, scene);
            } catch (const std::exception& e) {
                deviceLog(LogLevel::ERR, std::string("inference failed: ") + e.what());
                context.runtime.count("NeuralNetwork:failed");
                continue;
            }
            result->setBufferMetadataFrom(buffer.get());
            if (const auto frame = std::dynamic_pointer_cast<ImgFrame>(buffer)) result->transformation = frame->transformation;
            context.runtime.count("NeuralNetwork:inferences");
            send("out", result);
            send("passthrough", buffer);
        }
    }

    std::shared_ptr<NNData> infer(const Buffer& buffer, const Scene& scene) {
        if (fusionStandIn) {
            const auto* tensors = dynamic_cast<const NNData*>(&buffer);
            if (!tensors) throw std::runtime_error("the fusion network takes tensors");
            // Inputs in the payload of the last ones are the last ones (the fusion node shares
            // the payload of a still scene's inputs): so is the answer.
            if (!lastFusion || tensors->data != lastFusionInput) {
                lastFusion = fusion::fuse(*tensors);
                lastFusionInput = tensors->data;
            }
            auto answer = std::make_shared<NNData>(*lastFusion);
            answer->transformation = tensors->transformation;
            return answer;
        }
        const auto* frame = dynamic_cast<const ImgFrame*>(&buffer);
        if (oracle) {
            if (!frame) throw std::runtime_error("the scene oracle needs image frames");
            const auto objects = usesDepthScene(context.profile) ? drawnPanels(surfacesSeenBy(*frame)) : drawnObjects(scene, *frame);
            return oracle->encode(objects, frame->getWidth(), frame->getHeight());
        }
        if (!outputs.empty()) return standInTensors();
        if (net.empty()) throw std::runtime_error("no model loaded");
        if (!frame) throw std::runtime_error("the ONNX runner needs image frames");
        net.setInput(frameBlob(*frame));
        std::vector<cv::Mat> results;
        net.forward(results, outputNames);
        auto data = std::make_shared<NNData>();
        for (std::size_t i = 0; i < results.size(); ++i) {
            const cv::Mat result = results[i].isContinuous() ? results[i] : results[i].clone();
            std::vector<std::uint32_t> dims;
            for (int d = 0; d < result.dims; ++d) dims.push_back(static_cast<std::uint32_t>(result.size[d]));
            const auto order = dims.size() == 4 ? TensorInfo::StorageOrder::NCHW
                               : dims.size() == 3 ? TensorInfo::StorageOrder::CHW
                                                  : TensorInfo::StorageOrder::NC;
            std::vector<float> values(result.ptr<float>(), result.ptr<float>() + result.total());
            appendTensor(*data, outputNames[i], order, dims, values, true);
        }
        return data;
    }

    // A network the device keeps for a node of its own (the neural-depth engine runs it as part
    // of that node): nothing runs here, but what its inputs receive is taken, so that a sender
    // into a blocking input never waits on it; taken as it arrives (see takeAsArrives).
    void drain() {
        std::vector<std::shared_ptr<MessageQueue>> queues;
        for (const auto& port : inputPorts)
            if (hasInput(port)) queues.push_back(input(port));
        takeAsArrives(
            queues, [&] { return stopping(); }, [](std::size_t, const std::shared_ptr<ADatatype>&) {});
    }

    // The depth scene as the camera that took `frame` saw it, at the frame's own intrinsics.
    cv::Mat surfacesSeenBy(const ImgFrame& frame) const {
        const auto m = frame.transformation.getIntrinsicMatrix();
        const auto pose = poseOf(profileCalibration(context.profile), static_cast<CameraBoardSocket>(frame.getInstanceNum()));
        return depthSceneSurfaces(sceneCamera(pose, m[0][0], m[1][1], m[0][2], m[1][2], static_cast<int>(frame.getWidth()),
                                              static_cast<int>(frame.getHeight())));
    }

    // A compiled blob cannot run here: each declared output is filled with a fixed ramp.
    std::shared_ptr<NNData> standInTensors() const {
        auto data = std::make_shared<NNData>();
        for (const auto& [name, declared] : outputs) {
            TensorInfo info = declared;
            info.name = name;
            if (info.strides.size() != info.dims.size()) {
                info.strides.assign(info.dims.size(), static_cast<std::uint32_t>(info.getDataTypeSize()));
                for (std::size_t k = info.dims.size(); k-- > 1;) info.strides[k - 1] = info.strides[k] * info.dims[k];
            }
            auto bytes = data->emplaceTensor(info);
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0x3F);
        }
        return data;
    }

    const NeuralNetworkProperties properties;
    std::optional<SceneOracle> oracle;
    bool fusionStandIn = false;
    std::shared_ptr<Memory> lastFusionInput;
    std::shared_ptr<const NNData> lastFusion;
    cv::dnn::Net net;
    std::vector<std::string> outputNames;
    std::vector<std::pair<std::string, TensorInfo>> outputs;
    std::vector<PortKey> inputPorts;
};

}  // namespace

void registerNeuralNetwork() {
    registerEmulatedNode<NeuralNetworkNode>("NeuralNetwork");
}

}  // namespace tavk::emulator
