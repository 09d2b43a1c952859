#pragma once

#include "tavk/utility/Export.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/DetectionParser.hpp"
#include "tavk/pipeline/node/NeuralNetwork.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

/// A NeuralNetwork and the DetectionParser of its output: frames in, ImgDetections out.
class TAVK_API DetectionNetwork : public DeviceNodeGroup {
public:
    /// A model-hub description, an NN archive or a model name.
    using Model = NeuralNetwork::Model;

    /// The group for `device` (null: bound when a pipeline adopts it) with its two children; its internal
    /// build links them and sets the confidence threshold to 0.5.
    explicit DetectionNetwork(std::shared_ptr<Device> device);
    ~DetectionNetwork() override;

    /// The network (child "neuralNetwork").
    Subnode<NeuralNetwork> neuralNetwork{*this, "neuralNetwork"};
    /// Decodes the network's output into detections (child "detectionParser").
    Subnode<DetectionParser> detectionParser{*this, "detectionParser"};

    /// Frames to run the network on (the NeuralNetwork's "in").
    Input& input;
    /// ImgDetections, one per inferred frame, carrying that frame's sequence number and timestamps.
    Output& out;
    /// The network's raw NNData, before the detection decoder.
    Output& networkOut;
    /// The inferred frames themselves. Detections and frames leave on separate streams, so pair
    /// them by `getSequenceNum()` (equal for a detection and its frame), never by arrival order:
    /// either queue may drop messages on its own when it is full.
    Output& passthrough;

    /// Sets the archive (setNNArchive) and links `output` to `input`. Returns this group.
    std::shared_ptr<DetectionNetwork> build(Node::Output& output, const NNArchive& archive);
    /// Asks `camera` for an output fitting the model's input (`capability` with its size and type
    /// replaced), links it to `input` and sets the model on both children. Returns this group; throws
    /// std::runtime_error as NeuralNetwork::build does.
    std::shared_ptr<DetectionNetwork> build(const std::shared_ptr<Camera>& camera, const Model& model,
                                            const ImgFrameCapability& capability);
    /// The same, the camera output at `fps` frames per second when given and fitted by `resizeMode`
    /// (default: the archive's resize mode, else CROP).
    std::shared_ptr<DetectionNetwork> build(const std::shared_ptr<Camera>& camera, const Model& model,
                                            std::optional<float> fps = std::nullopt,
                                            std::optional<ImgResizeMode> resizeMode = std::nullopt);

    /// Sets the archive's model on the network and its decoding settings (head, classes, thresholds) on the parser.
    void setNNArchive(const NNArchive& archive);
    /// The same for a superblob archive, with the blob compiled for `numShaves` shaves. Throws
    /// std::runtime_error "NNArchive type is not SUPERBLOB. Use setNNArchive(const NNArchive& nnArchive)
    /// instead." for any other archive.
    void setNNArchive(const NNArchive& archive, int numShaves);
    /// Downloads the model of `description` from the model hub (or takes it from the cache when
    /// `useCached`) and sets it on the network and the parser; an empty platform is filled from the
    /// group's device. Throws std::runtime_error "Device is not set. Use setDevice(...) first." when it
    /// needs the device.
    void setFromModelZoo(NNModelDescription description, bool useCached = true);
    /// The same for a superblob model, with the blob compiled for `numShaves` shaves; any other model
    /// throws std::runtime_error "NNArchive type is not SUPERBLOB. ...".
    void setFromModelZoo(NNModelDescription description, int numShaves, bool useCached = true);
    /// Sets a compiled blob on the network; the parser takes its input descriptions from it.
    void setBlob(OpenVINO::Blob blob);
    /// Reads the blob file at `path` and sets it as setBlob(OpenVINO::Blob) does.
    void setBlob(const std::filesystem::path& path);
    /// The same as setBlob(path).
    void setBlobPath(const std::filesystem::path& path);
    /// Sets the model file on the network and on the parser (by its kind, as NeuralNetwork::setModelPath).
    void setModelPath(const std::filesystem::path& modelPath);
    /// The parser's confidence threshold, 0 to 1: detections below it are dropped (0.5 after creation).
    void setConfidenceThreshold(float threshold);
    /// The parser's confidence threshold.
    float getConfidenceThreshold() const;
    /// The class names of the parser's model, by label; empty when the model names none.
    std::optional<std::vector<std::string>> getClasses() const;
    /// Output messages in the network's pool on the device (default 8).
    void setNumPoolFrames(int numFrames);
    /// Inference threads of the network on the device (default 0).
    void setNumInferenceThreads(int numThreads);
    /// Neural compute engines per inference thread (default 0).
    void setNumNCEPerInferenceThread(int numNCEPerThread);
    /// Device processing units (shaves) per inference thread (default 0).
    void setNumShavesPerInferenceThread(int numShavesPerThread);
    /// The name of the network's inference back-end on the device.
    void setBackend(std::string backend);
    /// Settings of the network's inference back-end, in place of the earlier ones.
    void setBackendProperties(std::map<std::string, std::string> properties);
    /// The network's inference thread count.
    int getNumInferenceThreads();

    std::vector<std::pair<std::reference_wrapper<Input>, std::shared_ptr<Capability>>> getRequiredInputs() override;
    void buildInternal() override;

private:
    std::shared_ptr<DetectionNetwork> takeNetworkArchive();
};

/// The model-hub path of a description, its platform filled from `node`'s device when empty.
TAVK_API std::string modelPathFromZoo(const DeviceNode& node, NNModelDescription description, bool useCached);

}  // namespace tavk::node
