/*
 * Configures a neural network node: it takes a model in one of several forms, stores it as a
 * pipeline asset and links the node's input to a source of frames. The camera builds decode the
 * model to an archive first, which also sets it on the node, then derive frame size and type from
 * that archive and the device's platform, and last request a matching camera output. The archive
 * and file setters branch on the model type and end in setBlob or setOtherModelFormat, which
 * record the asset's URI and the model source in properties. Camera builds need a device to be set
 * beforehand.
 */
#include "tavk/pipeline/node/NeuralNetwork.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "tavk/device/Device.hpp"
#include "tavk/model/ModelType.hpp"
#include "tavk/modelzoo/Zoo.hpp"
#include "tavk/pipeline/node/Camera.hpp"

namespace tavk::node {

namespace {

constexpr const char* kNotSuperblob =
    "NNArchive type is not SUPERBLOB. Use setNNArchive(const NNArchive& nnArchive) instead.";
// Used for a superblob when the caller gives no shave count. The one-argument setNNArchive and
// setModelPath share it, so both pick the same variant of a given superblob.
constexpr int kDefaultShaves = 8;

}  // namespace

// Throws with the caller's own text when the node has no device, which lets createNNArchive and
// setFromModelZoo word that failure differently.
std::string devicePlatformText(const DeviceNode& node, const char* missing) {
    const auto device = node.getDevice();
    if (!device) throw std::runtime_error(missing);
    return device->getPlatformAsString();
}

NeuralNetwork::~NeuralNetwork() = default;

// Sets the model before linking, so an archive that is refused throws while the output is still
// unlinked. Frame size and type are not compared with the model here; the caller has to supply an
// output that fits.
std::shared_ptr<NeuralNetwork> NeuralNetwork::build(Node::Output& output, const NNArchive& archive) {
    setNNArchive(archive);
    output.link(input);
    // shared_from_this() needs a shared_ptr that already owns the node; without one it throws
    // std::bad_weak_ptr.
    return std::static_pointer_cast<NeuralNetwork>(shared_from_this());
}

// The capability's size and type are overwritten from the archive and its other fields are kept:
// asking for 640x480 with a model whose input is 300x300 requests 300x300.
std::shared_ptr<NeuralNetwork> NeuralNetwork::build(const std::shared_ptr<Camera>& camera, const Model& model,
                                                    const ImgFrameCapability& capability) {
    const auto archive = decodeModel(model);
    return linkCamera(camera, getFrameCapability(archive, capability));
}

std::shared_ptr<NeuralNetwork> NeuralNetwork::build(const std::shared_ptr<Camera>& camera, const Model& model,
                                                    std::optional<float> fps, std::optional<ImgResizeMode> resizeMode) {
    const auto archive = decodeModel(model);
    auto capability = getFrameCapability(archive, std::nullopt);
    if (fps) capability.fps.fixed(*fps);
    // The caller's mode wins, then the one the archive states for input 0, then CROP when neither
    // is given.
    capability.resizeMode = resizeMode.value_or(archive.getInputResizeMode(0).value_or(ImgResizeMode::CROP));
    return linkCamera(camera, capability);
}

std::shared_ptr<NeuralNetwork> NeuralNetwork::linkCamera(const std::shared_ptr<Camera>& camera,
                                                         const ImgFrameCapability& capability) {
    auto* output = camera->requestOutput(capability, false);
    // Both camera builds have set the model by now, so when this throws the node keeps the model
    // while its input stays unlinked.
    if (!output) throw std::runtime_error("Camera does not have output with requested capabilities");
    output->link(input);
    return std::static_pointer_cast<NeuralNetwork>(shared_from_this());
}

// Works on its own copy of the capability and replaces size and type in it. Each requirement has
// its own exception, and they are tested before the values that depend on them are read.
ImgFrameCapability NeuralNetwork::getFrameCapability(const NNArchive& archive, std::optional<ImgFrameCapability> capability) {
    const auto& config = archive.getVersionedConfig();
    if (config.getVersion() != NNArchiveConfigVersion::V1)
        throw std::runtime_error("Only V1 configs are supported for NeuralNetwork.build method");
    // The camera builds need the device's platform; a node without one cannot be checked.
    const auto device = getDevice();
    if (!device) throw std::runtime_error("Device is not set.");
    const auto platform = device->getPlatform();
    const auto supported = archive.getSupportedPlatforms();
    if (std::find(supported.begin(), supported.end(), platform) == supported.end())
        throw std::runtime_error("Platform not supported by the neural network model");
    // Reads the config as the V1 type, so the version check above has to come first.
    const auto& inputs = config.getConfig<nn_archive::v1::Config>().model.inputs;
    // One camera output feeds one input. The inputs.front() call and the index 0 lookups below
    // rely on exactly one entry being present.
    if (inputs.size() != 1) throw std::runtime_error("Model has multiple inputs, it has to be linked manually");
    const auto width = archive.getInputWidth(0);
    const auto height = archive.getInputHeight(0);
    if (!width || !height) throw std::runtime_error("Input height and width not specified in the model");

    // Left unset because each branch below either assigns it or throws.
    ImgFrame::Type type;
    // A type named in the archive wins over the platform's default, and a name that cannot be
    // parsed is an error rather than a reason to fall back to that default.
    if (const auto& named = inputs.front().preprocessing.tavkType) {
        const auto parsed = ImgFrame::typeFromString(*named);
        if (!parsed) throw std::runtime_error(fmt::format("Unsupported input type: {}", *named));
        type = *parsed;
    } else if (platform == Platform::QRNC2 || platform == Platform::QRNC3) {
        type = ImgFrame::Type::BGR888p;
    } else if (platform == Platform::QRNC4) {
        type = ImgFrame::Type::BGR888i;
    } else {
        throw std::runtime_error("Unsupported platform");
    }
    ImgFrameCapability result = capability.value_or(ImgFrameCapability());
    result.size.fixed({*width, *height});
    result.type = type;
    return result;
}

// Reduces each alternative of Model to an archive: an archive is taken as it is, a description is
// fetched from the zoo, and anything else becomes the model field of a new description that is
// fetched the same way.
NNArchive NeuralNetwork::decodeModel(const Model& model) {
    // std::visit would throw std::bad_variant_access on a valueless variant; this test gives a
    // message that names the build method instead.
    if (model.valueless_by_exception()) throw std::runtime_error("Unsupported model type passed to NeuralNetwork::build");
    NNArchive archive = std::visit(
        [this](const auto& value) -> NNArchive {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, NNArchive>) {
                return value;
            } else if constexpr (std::is_same_v<T, NNModelDescription>) {
                // createNNArchive may write the platform into its argument, so it gets a copy and
                // the caller's description stays unchanged.
                NNModelDescription description = value;
                return createNNArchive(description);
            } else {
                NNModelDescription description;
                description.model = value;
                return createNNArchive(description);
            }
        },
        model);
    // This call is what sets an archive that was passed in directly; a fetched one has already
    // been set in createNNArchive.
    setNNArchive(archive);
    return archive;
}

NNArchive NeuralNetwork::createNNArchive(NNModelDescription& description) {
    if (description.platform.empty()) description.platform = devicePlatformText(*this, "Device is not set.");
    const auto path = getModelFromZoo(description, true, {}, {}, "none");
    // The type is read from the fetched file, so a zoo entry that yields a bare blob is refused
    // here, before an archive is constructed from it.
    if (model::readModelType(path) != model::ModelType::NNARCHIVE)
        throw std::runtime_error(
            "Model from zoo is not NNArchive - it needs to be a NNArchive to use build(Camera, NNModelDescription, float) "
            "method");
    NNArchive archive(path);
    setNNArchive(archive);
    return archive;
}

// Keeps a copy for getNNArchive, then hands the model inside the archive to the setter for its
// type.
void NeuralNetwork::setNNArchive(const NNArchive& archive) {
    nnArchive = archive;
    switch (archive.getModelType()) {
        case model::ModelType::BLOB: setNNArchiveBlob(archive); break;
        case model::ModelType::SUPERBLOB: setNNArchiveSuperblob(archive, kDefaultShaves); break;
        case model::ModelType::DLC:
        case model::ModelType::OTHER: setNNArchiveOther(archive); break;
        case model::ModelType::NNARCHIVE: break;  // an archive never holds another one
    }
}

// A shave count applies to a superblob alone, so an archive of another type throws before any
// property changes.
void NeuralNetwork::setNNArchive(const NNArchive& archive, int numShaves) {
    if (archive.getModelType() != model::ModelType::SUPERBLOB) throw std::runtime_error(kNotSuperblob);
    setNNArchiveSuperblob(archive, numShaves);
}

// Hands out a reference into this node rather than a copy, so it must not outlive the node, and a
// later setNNArchive(archive) changes what it refers to.
std::optional<std::reference_wrapper<const NNArchive>> NeuralNetwork::getNNArchive() const {
    if (!nnArchive) return std::nullopt;
    return std::cref(*nnArchive);
}

// Dereferences getBlob() without a test, so call it for an archive whose model type is BLOB, as
// the switch in setNNArchive does. The two helpers below have the same kind of precondition.
void NeuralNetwork::setNNArchiveBlob(const NNArchive& archive) {
    setBlob(*archive.getBlob());
}

void NeuralNetwork::setNNArchiveSuperblob(const NNArchive& archive, int numShaves) {
    setBlob(archive.getSuperBlob()->getBlobWithNumShaves(numShaves));
}

void NeuralNetwork::setNNArchiveOther(const NNArchive& archive) {
    setOtherModelFormat(*archive.getOtherModelFormat());
}

// Takes the description by value so that the platform can be filled in locally. Unlike
// createNNArchive, which insists on an archive, it accepts each file type that setModelPath
// handles.
void NeuralNetwork::setFromModelZoo(NNModelDescription description, bool useCached) {
    if (description.platform.empty())
        description.platform = devicePlatformText(*this, "Device is not set. Use setDevice(...) first.");
    setModelPath(getModelFromZoo(description, useCached, {}, {}, "none"));
}

void NeuralNetwork::setModelPath(const std::filesystem::path& modelPath) {
    switch (model::readModelType(modelPath)) {
        case model::ModelType::BLOB: setBlob(OpenVINO::Blob(modelPath)); break;
        case model::ModelType::SUPERBLOB:
            setBlob(OpenVINO::SuperBlob(modelPath).getBlobWithNumShaves(kDefaultShaves));
            break;
        case model::ModelType::DLC:
        case model::ModelType::OTHER: setOtherModelFormat(modelPath); break;
        // Unpacks one level: setNNArchive branches again on the type of the model inside the
        // archive.
        case model::ModelType::NNARCHIVE: setNNArchive(NNArchive(modelPath)); break;
    }
}

// A blob marked QRNC2 or QRNC3 must match the device exactly: a QRNC2 blob on a QRNC3 device
// passes the first test and throws at the second. With no device set, nothing is compared, so set
// the device first if the mismatch should show up here.
void NeuralNetwork::setBlob(OpenVINO::Blob blob) {
    if (const auto device = getDevice()) {
        const auto platform = device->getPlatform();
        if (blob.platform == Platform::QRNC3 && platform != Platform::QRNC3)
            throw std::runtime_error(
                fmt::format("Loaded model is for QRNC3, but the device is {}", device->getPlatformAsString()));
        if (blob.platform == Platform::QRNC2 && platform != Platform::QRNC2)
            throw std::runtime_error(
                fmt::format("Loaded model is for QRNC2, but the device is {}", device->getPlatformAsString()));
    }
    // The bytes are moved into the asset manager, so blob.data must not be read afterwards; the
    // size is taken from the asset instead.
    const auto asset = getAssetManager().set("__blob", std::move(blob.data), 64);
    properties.blobUri = asset->getRelativeUri();
    properties.blobSize = static_cast<std::uint32_t>(asset->getSize());
    properties.modelSource = NeuralNetworkProperties::ModelSource::BLOB;
}

void NeuralNetwork::setBlob(const std::filesystem::path& path) {
    setBlob(OpenVINO::Blob(path));
}

void NeuralNetwork::setBlobPath(const std::filesystem::path& path) {
    setBlob(OpenVINO::Blob(path));
}

// Uses the same "__model" key as the overload that takes bytes, so both write to one asset slot of
// the node.
void NeuralNetwork::setOtherModelFormat(const std::filesystem::path& path) {
    const auto asset = getAssetManager().setLazy("__model", path, 64);
    properties.modelUri = asset->getRelativeUri();
    properties.modelSource = NeuralNetworkProperties::ModelSource::OTHER_MODEL_FORMAT;
}

void NeuralNetwork::setOtherModelFormat(std::vector<std::uint8_t> model) {
    const auto asset = getAssetManager().set("__model", std::move(model), 64);
    properties.modelUri = asset->getRelativeUri();
    properties.modelSource = NeuralNetworkProperties::ModelSource::OTHER_MODEL_FORMAT;
}

void NeuralNetwork::setModelFromDeviceZoo(DeviceModelZoo model) {
    properties.deviceModel = model;
}

// Expects a count that is not negative, since the cast to 32 unsigned bits wraps: -1 would be
// stored as 4294967295. The three setters below convert in the same way.
void NeuralNetwork::setNumPoolFrames(int numFrames) {
    properties.numFrames = static_cast<std::uint32_t>(numFrames);
}

void NeuralNetwork::setNumInferenceThreads(int numThreads) {
    properties.numThreads = static_cast<std::uint32_t>(numThreads);
}

void NeuralNetwork::setNumNCEPerInferenceThread(int numNCEPerThread) {
    properties.numNCEPerThread = static_cast<std::uint32_t>(numNCEPerThread);
}

void NeuralNetwork::setNumShavesPerInferenceThread(int numShavesPerThread) {
    properties.numShavesPerThread = static_cast<std::uint32_t>(numShavesPerThread);
}

int NeuralNetwork::getNumInferenceThreads() {
    return static_cast<int>(properties.numThreads);
}

void NeuralNetwork::setBackend(std::string backend) {
    properties.backend = std::move(backend);
}

// Replaces the whole map; entries from an earlier call are not merged in.
void NeuralNetwork::setBackendProperties(std::map<std::string, std::string> backendProperties) {
    properties.backendProperties = std::move(backendProperties);
}

}  // namespace tavk::node
