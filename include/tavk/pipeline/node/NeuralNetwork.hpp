#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavk/capabilities/ImgFrameCapability.hpp"
#include "tavk/common/DeviceModelZoo.hpp"
#include "tavk/device/OpenVINO.hpp"
#include "tavk/modelzoo/NNModelDescription.hpp"
#include "tavk/nn_archive/NNArchive.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"

namespace tavk::node {

class Camera;

/// Runs a network on the device on every message of "in" (or on the group of "inputs"). On the
/// host it only describes the model: an asset of the node named by the properties.
class TAVK_API NeuralNetwork : public DeviceNodeCRTP<DeviceNode, NeuralNetwork, NeuralNetworkProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "NeuralNetwork";
    /// What the camera builds accept as a model: a model-hub description, an archive or a model name.
    using Model = std::variant<NNModelDescription, NNArchive, std::string>;

    NeuralNetwork() : NeuralNetwork(std::shared_ptr<Device>()) {}
    /// A network node for `device` (null: bound when a pipeline adopts it) without a model: a pool of 8
    /// output messages, thread and unit counts 0.
    explicit NeuralNetwork(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    /// A node taking over the record `props` (its model URIs included), without a device yet.
    explicit NeuralNetwork(std::unique_ptr<NeuralNetworkProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~NeuralNetwork() override;

    /// The message to infer (an ImgFrame for an image input); blocking, queue of 3.
    Input input{*this, {"in", "", true, 3, {{DatatypeEnum::Buffer, true}}, true}};
    /// One NNData per inferred message, with that message's sequence number and timestamps.
    Output out{*this, {"out", "", {{DatatypeEnum::NNData, false}}}};
    /// The inferred message itself, sent after its result: pair the two by `getSequenceNum()`.
    Output passthrough{*this, {"passthrough", "", {{DatatypeEnum::Buffer, true}}}};
    /// Further inputs by name, made on first use (for models with several inputs); each non-blocking
    /// with one slot, waiting for a message.
    InputMap inputs{*this, "inputs", {"", "", false, 1, {{DatatypeEnum::Buffer, true}}, true}};
    /// The message each input of `inputs` was inferred on, by the same name.
    OutputMap passthroughs{*this, "passthroughs", {"", "", {{DatatypeEnum::Buffer, true}}}};

    /// Sets the archive's model (setNNArchive) and links `output` to "in". Returns this node.
    std::shared_ptr<NeuralNetwork> build(Node::Output& output, const NNArchive& archive);
    /// Asks the camera for the output the model's single input needs (size and type replaced
    /// in `capability`) and links it to "in".
    std::shared_ptr<NeuralNetwork> build(const std::shared_ptr<Camera>& camera, const Model& model,
                                         const ImgFrameCapability& capability);
    /// The same with a camera request of the model's input size and type, at `fps` frames per second when
    /// given, fitted by `resizeMode` (default: the archive's resize mode, else CROP). Throws
    /// std::runtime_error when the model does not fit (several inputs, no input size, another platform)
    /// or the camera has no such output.
    std::shared_ptr<NeuralNetwork> build(const std::shared_ptr<Camera>& camera, const Model& model,
                                         std::optional<float> fps = std::nullopt,
                                         std::optional<ImgResizeMode> resizeMode = std::nullopt);

    /// Keeps the archive (before anything can fail) and sets the model it holds.
    void setNNArchive(const NNArchive& archive);
    /// Superblob archives only: the blob for `numShaves`; the kept archive does not change.
    void setNNArchive(const NNArchive& archive, int numShaves);
    /// The archive last given to setNNArchive (also through setModelPath, setFromModelZoo or a build);
    /// empty when none was.
    std::optional<std::reference_wrapper<const NNArchive>> getNNArchive() const;
    /// Downloads the model of `description` from the model hub (or takes it from the cache when
    /// `useCached`) and sets it as setModelPath does; an empty platform is filled from the node's device.
    /// Throws std::runtime_error "Device is not set. Use setDevice(...) first." when it needs the device.
    void setFromModelZoo(NNModelDescription description, bool useCached = true);
    /// By the file's kind: blob, superblob (8 shaves), NN archive, or any other model file.
    void setModelPath(const std::filesystem::path& modelPath);
    /// Sets a compiled blob as the model (asset "__blob"). Throws std::runtime_error "Loaded model is for
    /// QRNC2, but the device is {}" (or QRNC3) when the blob does not fit the node's device.
    void setBlob(OpenVINO::Blob blob);
    /// Reads the blob file at `path` and sets it as setBlob(OpenVINO::Blob) does.
    void setBlob(const std::filesystem::path& path);
    /// The same as setBlob(path).
    void setBlobPath(const std::filesystem::path& path);
    /// The file is read only when the assets are serialized.
    void setOtherModelFormat(const std::filesystem::path& path);
    /// Sets the bytes `model` as a model of another format (asset "__model"), passed to the device unchanged.
    void setOtherModelFormat(std::vector<std::uint8_t> model);
    /// Names a model the device carries itself (used by the depth nodes); nothing else changes.
    void setModelFromDeviceZoo(DeviceModelZoo model);

    /// Output messages in the node's pool on the device (default 8).
    void setNumPoolFrames(int numFrames);
    /// Inference threads on the device (default 0).
    void setNumInferenceThreads(int numThreads);
    /// Neural compute engines per inference thread (default 0).
    void setNumNCEPerInferenceThread(int numNCEPerThread);
    /// Device processing units (shaves) per inference thread (default 0).
    void setNumShavesPerInferenceThread(int numShavesPerThread);
    /// The inference thread count set by setNumInferenceThreads.
    int getNumInferenceThreads();
    /// The name of the inference back-end on the device (empty unless set).
    void setBackend(std::string backend);
    /// Settings of the inference back-end, in place of the earlier ones.
    void setBackendProperties(std::map<std::string, std::string> properties);

    /// The camera output the archive's single input asks for (`capability`'s size and type replaced).
    ImgFrameCapability getFrameCapability(const NNArchive& archive, std::optional<ImgFrameCapability> capability);
    /// The archive a model argument stands for; also set on this node.
    NNArchive decodeModel(const Model& model);

private:
    NNArchive createNNArchive(NNModelDescription& description);
    void setNNArchiveBlob(const NNArchive& archive);
    void setNNArchiveSuperblob(const NNArchive& archive, int numShaves);
    void setNNArchiveOther(const NNArchive& archive);
    std::shared_ptr<NeuralNetwork> linkCamera(const std::shared_ptr<Camera>& camera, const ImgFrameCapability& capability);

    std::optional<NNArchive> nnArchive;
};

/// The platform text of a node's device; throws std::runtime_error `missing` without a device.
TAVK_API std::string devicePlatformText(const DeviceNode& node, const char* missing);

}  // namespace tavk::node
