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
    explicit NeuralNetwork(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    explicit NeuralNetwork(std::unique_ptr<NeuralNetworkProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~NeuralNetwork() override;

    /// The message to infer (an ImgFrame for an image input); blocking, queue of 3.
    Input input{*this, {"in", "", true, 3, {{DatatypeEnum::Buffer, true}}, true}};
    /// One NNData per inferred message, with that message's sequence number and timestamps.
    Output out{*this, {"out", "", {{DatatypeEnum::NNData, false}}}};
    /// The inferred message itself, sent after its result: pair the two by `getSequenceNum()`.
    Output passthrough{*this, {"passthrough", "", {{DatatypeEnum::Buffer, true}}}};
    InputMap inputs{*this, "inputs", {"", "", false, 1, {{DatatypeEnum::Buffer, true}}, true}};
    OutputMap passthroughs{*this, "passthroughs", {"", "", {{DatatypeEnum::Buffer, true}}}};

    std::shared_ptr<NeuralNetwork> build(Node::Output& output, const NNArchive& archive);
    /// Asks the camera for the output the model's single input needs (size and type replaced
    /// in `capability`) and links it to "in".
    std::shared_ptr<NeuralNetwork> build(const std::shared_ptr<Camera>& camera, const Model& model,
                                         const ImgFrameCapability& capability);
    std::shared_ptr<NeuralNetwork> build(const std::shared_ptr<Camera>& camera, const Model& model,
                                         std::optional<float> fps = std::nullopt,
                                         std::optional<ImgResizeMode> resizeMode = std::nullopt);

    /// Keeps the archive (before anything can fail) and sets the model it holds.
    void setNNArchive(const NNArchive& archive);
    /// Superblob archives only: the blob for `numShaves`; the kept archive does not change.
    void setNNArchive(const NNArchive& archive, int numShaves);
    std::optional<std::reference_wrapper<const NNArchive>> getNNArchive() const;
    void setFromModelZoo(NNModelDescription description, bool useCached = true);
    /// By the file's kind: blob, superblob (8 shaves), NN archive, or any other model file.
    void setModelPath(const std::filesystem::path& modelPath);
    void setBlob(OpenVINO::Blob blob);
    void setBlob(const std::filesystem::path& path);
    void setBlobPath(const std::filesystem::path& path);
    /// The file is read only when the assets are serialized.
    void setOtherModelFormat(const std::filesystem::path& path);
    void setOtherModelFormat(std::vector<std::uint8_t> model);
    void setModelFromDeviceZoo(DeviceModelZoo model);

    void setNumPoolFrames(int numFrames);
    void setNumInferenceThreads(int numThreads);
    void setNumNCEPerInferenceThread(int numNCEPerThread);
    void setNumShavesPerInferenceThread(int numShavesPerThread);
    int getNumInferenceThreads();
    void setBackend(std::string backend);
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
