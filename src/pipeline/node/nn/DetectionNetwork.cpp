#include "tavk/pipeline/node/DetectionNetwork.hpp"

#include <fmt/format.h>

#include <iostream>
#include <stdexcept>

#include "tavk/device/Device.hpp"
#include "tavk/modelzoo/Zoo.hpp"

namespace tavk::node {

namespace {

constexpr const char* kNotSuperblob =
    "NNArchive type is not SUPERBLOB. Use setNNArchive(const NNArchive& nnArchive) instead.";

}  // namespace

std::string modelPathFromZoo(const DeviceNode& node, NNModelDescription description, bool useCached) {
    if (description.platform.empty())
        description.platform = devicePlatformText(node, "Device is not set. Use setDevice(...) first.");
    return getModelFromZoo(description, useCached, {}, {}, "none");
}

DetectionNetwork::DetectionNetwork(std::shared_ptr<Device> device)
    : DeviceNodeGroup(std::move(device), std::make_unique<DeviceNodeGroupProperties>(), false),
      input(neuralNetwork->input),
      out(detectionParser->out),
      networkOut(neuralNetwork->out),
      passthrough(neuralNetwork->passthrough) {}

DetectionNetwork::~DetectionNetwork() = default;

void DetectionNetwork::buildInternal() {
    detectionParser->setConfidenceThreshold(0.5f);
    neuralNetwork->out.link(detectionParser->input);
    detectionParser->input.setBlocking(true);
    detectionParser->input.setMaxSize(1);
}

std::shared_ptr<DetectionNetwork> DetectionNetwork::build(Node::Output& output, const NNArchive& archive) {
    setNNArchive(archive);
    output.link(input);
    return std::static_pointer_cast<DetectionNetwork>(shared_from_this());
}

std::shared_ptr<DetectionNetwork> DetectionNetwork::takeNetworkArchive() {
    const auto archive = neuralNetwork->getNNArchive();
    if (!archive) throw std::runtime_error("NeuralNetwork NNArchive is not set after build.");
    detectionParser->setNNArchive(archive->get());
    return std::static_pointer_cast<DetectionNetwork>(shared_from_this());
}

std::shared_ptr<DetectionNetwork> DetectionNetwork::build(const std::shared_ptr<Camera>& camera, const Model& model,
                                                          const ImgFrameCapability& capability) {
    neuralNetwork->build(camera, model, capability);
    return takeNetworkArchive();
}

std::shared_ptr<DetectionNetwork> DetectionNetwork::build(const std::shared_ptr<Camera>& camera, const Model& model,
                                                          std::optional<float> fps, std::optional<ImgResizeMode> resizeMode) {
    neuralNetwork->build(camera, model, fps, resizeMode);
    return takeNetworkArchive();
}

void DetectionNetwork::setNNArchive(const NNArchive& archive) {
    switch (archive.getModelType()) {
        case model::ModelType::BLOB:
            neuralNetwork->setNNArchive(archive);
            try {
                detectionParser->setNNArchive(archive);
            } catch (const std::exception& e) {
                std::cerr << "Error setting NNArchive in DetectionParser: " << e.what() << '\n'
                          << "In case your model has no parser heads, try switching to NeuralNetwork node instead." << '\n';
                throw;
            }
            break;
        case model::ModelType::SUPERBLOB:
            neuralNetwork->setNNArchive(archive, 8);
            detectionParser->setNNArchive(archive);
            break;
        default:
            detectionParser->setNNArchive(archive);
            neuralNetwork->setNNArchive(archive);
            break;
    }
}

void DetectionNetwork::setNNArchive(const NNArchive& archive, int numShaves) {
    if (archive.getModelType() != model::ModelType::SUPERBLOB) throw std::runtime_error(kNotSuperblob);
    neuralNetwork->setNNArchive(archive, numShaves);
    detectionParser->setNNArchive(archive, numShaves);
}

void DetectionNetwork::setFromModelZoo(NNModelDescription description, bool useCached) {
    const auto path = modelPathFromZoo(*this, std::move(description), useCached);
    neuralNetwork->setModelPath(path);
    detectionParser->setModelPath(path);
}

void DetectionNetwork::setFromModelZoo(NNModelDescription description, int numShaves, bool useCached) {
    const NNArchive archive(modelPathFromZoo(*this, std::move(description), useCached));
    setNNArchive(archive, numShaves);
}

void DetectionNetwork::setBlob(OpenVINO::Blob blob) {
    neuralNetwork->setBlob(blob);
    detectionParser->setBlob(std::move(blob));
}
void DetectionNetwork::setBlob(const std::filesystem::path& path) {
    neuralNetwork->setBlob(path);
    detectionParser->setBlob(path);
}
void DetectionNetwork::setBlobPath(const std::filesystem::path& path) {
    setBlob(path);
}
void DetectionNetwork::setModelPath(const std::filesystem::path& modelPath) {
    neuralNetwork->setModelPath(modelPath);
    detectionParser->setModelPath(modelPath);
}
void DetectionNetwork::setConfidenceThreshold(float threshold) {
    detectionParser->setConfidenceThreshold(threshold);
}
float DetectionNetwork::getConfidenceThreshold() const {
    return detectionParser->getConfidenceThreshold();
}
std::optional<std::vector<std::string>> DetectionNetwork::getClasses() const {
    return detectionParser->getClasses();
}
void DetectionNetwork::setNumPoolFrames(int numFrames) {
    neuralNetwork->setNumPoolFrames(numFrames);
}
void DetectionNetwork::setNumInferenceThreads(int numThreads) {
    neuralNetwork->setNumInferenceThreads(numThreads);
}
void DetectionNetwork::setNumNCEPerInferenceThread(int numNCEPerThread) {
    neuralNetwork->setNumNCEPerInferenceThread(numNCEPerThread);
}
void DetectionNetwork::setNumShavesPerInferenceThread(int numShavesPerThread) {
    neuralNetwork->setNumShavesPerInferenceThread(numShavesPerThread);
}
void DetectionNetwork::setBackend(std::string backend) {
    neuralNetwork->setBackend(std::move(backend));
}
void DetectionNetwork::setBackendProperties(std::map<std::string, std::string> backendProperties) {
    neuralNetwork->setBackendProperties(std::move(backendProperties));
}
int DetectionNetwork::getNumInferenceThreads() {
    return neuralNetwork->getNumInferenceThreads();
}

std::vector<std::pair<std::reference_wrapper<Node::Input>, std::shared_ptr<Capability>>> DetectionNetwork::getRequiredInputs() {
    const auto& config = detectionParser->getNNArchiveVersionedConfig();
    if (config.getVersion() != NNArchiveConfigVersion::V1)
        throw std::runtime_error("Only NNConfigV1 is supported for DetectionNetwork");
    const auto& inputs = config.getConfig<nn_archive::v1::Config>().model.inputs;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    if (!inputs.empty() && inputs.front().layout && inputs.front().shape.size() == 4) {
        const auto& layout = *inputs.front().layout;
        const auto& shape = inputs.front().shape;
        const auto w = layout.find('W'), h = layout.find('H');
        if (layout.size() == 4 && w != std::string::npos && h != std::string::npos && shape[w] >= 0 && shape[h] >= 0)
            size = std::make_pair(static_cast<std::uint32_t>(shape[w]), static_cast<std::uint32_t>(shape[h]));
    }
    if (!size) throw std::runtime_error("Input height and width not specified in the model");
    auto capability = std::make_shared<ImgFrameCapability>();
    capability->size.fixed(*size);
    return {{std::ref(input), capability}};
}

}  // namespace tavk::node
