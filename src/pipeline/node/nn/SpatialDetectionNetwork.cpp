/*
 * Chains three subnodes into one detector that adds a spatial position to what a neural network
 * finds. Frames go through neuralNetwork, its output goes to detectionParser, and the parsed
 * detections meet the depth map in spatialLocationCalculator, whose result is the public out port.
 * The build overloads attach a camera and a depth source; the depth is first aligned to the frames
 * the network saw. Model setters must reach both the network and the parser, since one runs the
 * model and the other decodes its output. Spatial setters write both the stored properties and the
 * calculator's initial config, so that the two agree.
 */
#include "tavk/pipeline/node/SpatialDetectionNetwork.hpp"

#include <stdexcept>

#include "tavk/device/Device.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/DetectionNetwork.hpp"
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"
#include "tavk/pipeline/node/ToF.hpp"

namespace tavk::node {

namespace {

constexpr const char* kNotSuperblob =
    "NNArchive type is not SUPERBLOB. Use setNNArchive(const NNArchive& nnArchive) instead.";

// A null device counts as not QRNC4, so callers need no check of their own.
bool isQrnc4(const std::shared_ptr<Device>& device) {
    return device && device->getPlatform() == Platform::QRNC4;
}

}  // namespace

SpatialDetectionNetwork::SpatialDetectionNetwork(std::shared_ptr<Device> device)
    : SpatialDetectionNetwork(std::move(device), std::make_unique<SpatialDetectionNetworkProperties>(), false) {}

SpatialDetectionNetwork::SpatialDetectionNetwork(std::unique_ptr<SpatialDetectionNetworkProperties> props)
    : SpatialDetectionNetwork(std::shared_ptr<Device>(), std::move(props), true) {}

SpatialDetectionNetwork::SpatialDetectionNetwork(std::unique_ptr<SpatialDetectionNetworkProperties> props, bool fromProperties)
    : SpatialDetectionNetwork(std::shared_ptr<Device>(), std::move(props), fromProperties) {}

// The other constructors end here. The align subnode is made at once only for a node that does not
// come from properties and whose device is QRNC4; otherwise ensureDepthAlign makes it on demand.
// Where a subnode is null, the matching public port falls back to unusedInput or unusedOutput, so
// no null pointer is followed during construction.
SpatialDetectionNetwork::SpatialDetectionNetwork(std::shared_ptr<Device> device,
                                                 std::unique_ptr<SpatialDetectionNetworkProperties> props,
                                                 bool fromProperties)
    : DeviceNodeGroup(std::move(device), std::move(props), fromProperties),
      properties(static_cast<SpatialDetectionNetworkProperties&>(DeviceNode::getProperties())),
      depthAlign(!fromProperties && isQrnc4(getDevice()) ? std::make_unique<Subnode<ImageAlign>>(*this, "depthAlign")
                                                         : nullptr),
      input(neuralNetwork ? neuralNetwork->input : unusedInput),
      out(spatialLocationCalculator ? spatialLocationCalculator->outputDetections : unusedOutput),
      networkOut(neuralNetwork ? neuralNetwork->out : unusedOutput),
      passthrough(neuralNetwork ? neuralNetwork->passthrough : unusedOutput),
      inputDepth(spatialLocationCalculator ? spatialLocationCalculator->inputDepth : unusedInput),
      passthroughDepth(spatialLocationCalculator ? spatialLocationCalculator->passthroughDepth : unusedOutput) {}

SpatialDetectionNetwork::~SpatialDetectionNetwork() = default;

// Wires network to parser to calculator. The null test on neuralNetwork stands for all three
// subnodes: past it, the parser and the calculator are used without a test of their own.
void SpatialDetectionNetwork::buildInternal() {
    if (!neuralNetwork) return;
    // A starting value only; a later setConfidenceThreshold call replaces it.
    detectionParser->setConfidenceThreshold(0.5f);
    auto& config = *spatialLocationCalculator->initialConfig;
    // The calculator reads its own config, not this node's properties, so stored values have to be
    // copied over here.
    config.setDepthThresholds(properties.depthThresholds.lowerThreshold, properties.depthThresholds.upperThreshold);
    config.setCalculationAlgorithm(properties.calculationAlgorithm);
    config.setStepSize(properties.stepSize);
    neuralNetwork->out.link(detectionParser->input);
    detectionParser->out.link(spatialLocationCalculator->inputDetections);
    // A blocking queue of one message makes the sender wait when it is full instead of dropping a
    // result, so parsing keeps pace with inference and little stale data piles up.
    detectionParser->input.setBlocking(true);
    detectionParser->input.setMaxSize(1);
    spatialLocationCalculator->inputDetections.setBlocking(true);
    spatialLocationCalculator->inputDetections.setMaxSize(1);
}

std::shared_ptr<SpatialDetectionNetwork> SpatialDetectionNetwork::build(const std::shared_ptr<Camera>& camera,
                                                                        const DepthSource& depth, const Model& model,
                                                                        const ImgFrameCapability& capability) {
    // The caller's capability is const and stays as it was; undistortion is forced on in the copy,
    // whatever the caller chose.
    ImgFrameCapability copy = capability;
    if (!copy.enableUndistortion) copy.enableUndistortion = true;
    neuralNetwork->build(camera, model, copy);
    // The archive can be read only after neuralNetwork->build has settled the model. The parser
    // must get that same archive, or it would decode the output by the wrong description.
    const auto archive = neuralNetwork->getNNArchive();
    if (!archive) throw std::runtime_error("NeuralNetwork NNArchive is not set after build.");
    detectionParser->setNNArchive(archive->get());
    alignDepth(depth, camera);
    // shared_from_this needs the node to be owned by a shared_ptr already; on a stack object it
    // throws std::bad_weak_ptr.
    return std::static_pointer_cast<SpatialDetectionNetwork>(shared_from_this());
}

// Turns whatever the model variant holds into an NNArchive, derives a capability from fps and
// resizeMode, then hands over to the overload above, which does the linking.
std::shared_ptr<SpatialDetectionNetwork> SpatialDetectionNetwork::build(const std::shared_ptr<Camera>& camera,
                                                                        const DepthSource& depth, const Model& model,
                                                                        std::optional<float> fps,
                                                                        std::optional<ImgResizeMode> resizeMode) {
    // std::visit would throw a bare bad_variant_access on such a variant; testing first gives a
    // readable message.
    if (model.valueless_by_exception())
        throw std::runtime_error("Unsupported model type passed to SpatialDetectionNetwork::build");
    const NNArchive archive = std::visit(
        [this](const auto& value) -> NNArchive {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, NNArchive>) {
                return value;
            } else {
                NNModelDescription description;
                if constexpr (std::is_same_v<T, NNModelDescription>) {
                    description = value;
                } else {
                    description.model = value;
                }
                // A platform named by the caller wins; only an empty one is filled in from the
                // device.
                if (description.platform.empty()) description.platform = devicePlatformText(*this, "Device is not set.");
                // The last argument is useCached, as in setFromModelZoo.
                const auto path = modelPathFromZoo(*this, description, true);
                if (model::readModelType(path) != model::ModelType::NNARCHIVE)
                    throw std::runtime_error(
                        "Model from zoo is not NNArchive - it needs to be a NNArchive to use build(Camera, "
                        "NNModelDescription, float) method");
                return NNArchive(path);
            }
        },
        model);
    ImgFrameCapability capability;
    if (fps) capability.fps.fixed(*fps);
    // The first one present wins: the caller's mode, then the mode the archive gives for its input
    // 0, then CROP. Without fps the capability keeps its default rate.
    capability.resizeMode = resizeMode.value_or(archive.getInputResizeMode(0).value_or(ImgResizeMode::CROP));
    capability.enableUndistortion = true;
    return build(camera, depth, archive, capability);
}

// Creates the align subnode at most once and reuses it afterwards. The double dereference goes
// through the unique_ptr and then through the Subnode wrapper.
ImageAlign& SpatialDetectionNetwork::ensureDepthAlign() {
    if (!depthAlign) depthAlign = std::make_unique<Subnode<ImageAlign>>(*this, "depthAlign");
    return **depthAlign;
}

// Gives the calculator depth that matches the network's frames, so that a box found in the image
// covers the same area in the depth map. Who does the aligning depends on the depth node and on
// the platform.
void SpatialDetectionNetwork::alignDepth(const DepthSource& depth, const std::shared_ptr<Camera>& camera) {
    auto& calculatorDepth = spatialLocationCalculator->inputDepth;
    const auto device = getDevice();
    if (const auto* stereo = std::get_if<std::shared_ptr<StereoDepth>>(&depth)) {
        auto& node = **stereo;
        // Without a device the platform is unknown, so depth is aligned to the camera's socket
        // instead of to a passthrough frame.
        if (!device) {
            node.depth.link(calculatorDepth);
            node.setDepthAlign(camera->getBoardSocket());
        } else if (device->getPlatform() == Platform::QRNC2) {
            // On QRNC2 the stereo node aligns by itself, with the network's passthrough frame as
            // its target.
            neuralNetwork->passthrough.link(node.inputAlignTo);
            node.depth.link(calculatorDepth);
        } else if (device->getPlatform() == Platform::QRNC4) {
            // On QRNC4 a separate ImageAlign sits between the two: raw depth and the passthrough
            // frame go in, and only outputAligned reaches the calculator.
            auto& align = ensureDepthAlign();
            node.depth.link(align.input);
            neuralNetwork->passthrough.link(align.inputAlignTo);
            align.outputAligned.link(calculatorDepth);
        } else {
            throw std::runtime_error("Unsupported platform");
        }
    } else if (const auto* neural = std::get_if<std::shared_ptr<NeuralDepth>>(&depth)) {
        if (!device) throw std::runtime_error("Device is not set.");
        if (device->getPlatform() != Platform::QRNC4)
            throw std::runtime_error("NeuralDepth with SpatialDetectionNetwork is only supported on QRNC4 platforms");
        // Same route as stereo on QRNC4, the one platform that gets past the check above.
        auto& align = ensureDepthAlign();
        (*neural)->depth.link(align.input);
        neuralNetwork->passthrough.link(align.inputAlignTo);
        align.outputAligned.link(calculatorDepth);
    } else if (std::holds_alternative<std::shared_ptr<ToF>>(depth)) {
        throw std::runtime_error("ToF with SpatialDetectionNetwork is not supported yet.");
    } else {
        // Reached when the variant holds none of the three depth nodes, for example when it is
        // valueless.
        throw std::bad_variant_access();
    }
}

void SpatialDetectionNetwork::setNNArchive(const NNArchive& archive) {
    detectionParser->setNNArchive(archive);
    // A superblob needs a shave count, and this overload takes none, so the network gets 8. Other
    // archive types go in without a count.
    if (archive.getModelType() == model::ModelType::SUPERBLOB) {
        neuralNetwork->setNNArchive(archive, 8);
    } else {
        neuralNetwork->setNNArchive(archive);
    }
}

void SpatialDetectionNetwork::setNNArchive(const NNArchive& archive, int numShaves) {
    // Tested before either subnode is touched, so a rejected archive leaves both with their former
    // model.
    if (archive.getModelType() != model::ModelType::SUPERBLOB) throw std::runtime_error(kNotSuperblob);
    detectionParser->setNNArchive(archive, numShaves);
    neuralNetwork->setNNArchive(archive, numShaves);
}

void SpatialDetectionNetwork::setFromModelZoo(NNModelDescription description, bool useCached) {
    // The path is resolved once, so network and parser load the same file; if resolving throws,
    // neither has changed.
    const auto path = modelPathFromZoo(*this, std::move(description), useCached);
    neuralNetwork->setModelPath(path);
    detectionParser->setModelPath(path);
}

void SpatialDetectionNetwork::setBlob(OpenVINO::Blob blob) {
    // The network gets a copy and the parser the moved original. In the reverse order the network
    // would receive a moved-from blob.
    neuralNetwork->setBlob(blob);
    detectionParser->setBlob(std::move(blob));
}
void SpatialDetectionNetwork::setBlob(const std::filesystem::path& path) {
    neuralNetwork->setBlob(path);
    detectionParser->setBlob(path);
}
void SpatialDetectionNetwork::setBlobPath(const std::filesystem::path& path) {
    setBlob(path);
}
void SpatialDetectionNetwork::setModelPath(const std::filesystem::path& modelPath) {
    neuralNetwork->setModelPath(modelPath);
    detectionParser->setModelPath(modelPath);
}
// The threshold lives in the parser alone: it filters decoded detections and does not change the
// inference.
void SpatialDetectionNetwork::setConfidenceThreshold(float threshold) {
    detectionParser->setConfidenceThreshold(threshold);
}
float SpatialDetectionNetwork::getConfidenceThreshold() const {
    return detectionParser->getConfidenceThreshold();
}
std::optional<std::vector<std::string>> SpatialDetectionNetwork::getClasses() const {
    return detectionParser->getClasses();
}
// This and the inference setters below pass straight to neuralNetwork, which must exist; nothing
// is recorded in this node's properties.
void SpatialDetectionNetwork::setNumPoolFrames(int numFrames) {
    neuralNetwork->setNumPoolFrames(numFrames);
}
void SpatialDetectionNetwork::setNumInferenceThreads(int numThreads) {
    neuralNetwork->setNumInferenceThreads(numThreads);
}
void SpatialDetectionNetwork::setNumNCEPerInferenceThread(int numNCEPerThread) {
    neuralNetwork->setNumNCEPerInferenceThread(numNCEPerThread);
}
void SpatialDetectionNetwork::setNumShavesPerInferenceThread(int numShavesPerThread) {
    neuralNetwork->setNumShavesPerInferenceThread(numShavesPerThread);
}
void SpatialDetectionNetwork::setBackend(std::string backend) {
    neuralNetwork->setBackend(std::move(backend));
}
void SpatialDetectionNetwork::setBackendProperties(std::map<std::string, std::string> backendProperties) {
    neuralNetwork->setBackendProperties(std::move(backendProperties));
}
int SpatialDetectionNetwork::getNumInferenceThreads() {
    return neuralNetwork->getNumInferenceThreads();
}

// Like the spatial setters below, writes the value twice: properties keep it with the node, while
// initialConfig is what the calculator starts from.
void SpatialDetectionNetwork::setBoundingBoxScaleFactor(float scaleFactor) {
    properties.detectedBBScaleFactor = scaleFactor;
    spatialLocationCalculator->initialConfig->setBoundingBoxScaleFactor(scaleFactor);
}

void SpatialDetectionNetwork::setDepthLowerThreshold(std::uint32_t lowerThreshold) {
    properties.depthThresholds.lowerThreshold = lowerThreshold;
    auto& config = *spatialLocationCalculator->initialConfig;
    // The config takes both limits together, so the upper one is read back and passed in again.
    // With limits 100 and 5000, a call with 300 gives 300 and 5000.
    config.setDepthThresholds(lowerThreshold, static_cast<std::uint32_t>(config.getDepthThresholds().second));
}

void SpatialDetectionNetwork::setDepthUpperThreshold(std::uint32_t upperThreshold) {
    properties.depthThresholds.upperThreshold = upperThreshold;
    auto& config = *spatialLocationCalculator->initialConfig;
    // The mirror case: the lower limit is read back and kept. With 300 and 5000, a call with 8000
    // gives 300 and 8000.
    config.setDepthThresholds(static_cast<std::uint32_t>(config.getDepthThresholds().first), upperThreshold);
}

void SpatialDetectionNetwork::setSpatialCalculationAlgorithm(SpatialLocationCalculatorAlgorithm algorithm) {
    properties.calculationAlgorithm = algorithm;
    spatialLocationCalculator->initialConfig->setCalculationAlgorithm(algorithm);
}

void SpatialDetectionNetwork::setSpatialCalculationStepSize(int stepSize) {
    properties.stepSize = stepSize;
    spatialLocationCalculator->initialConfig->setStepSize(stepSize);
}

}  // namespace tavk::node
