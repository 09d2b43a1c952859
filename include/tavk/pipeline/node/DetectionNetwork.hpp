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
    using Model = NeuralNetwork::Model;

    explicit DetectionNetwork(std::shared_ptr<Device> device);
    ~DetectionNetwork() override;

    Subnode<NeuralNetwork> neuralNetwork{*this, "neuralNetwork"};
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

    std::shared_ptr<DetectionNetwork> build(Node::Output& output, const NNArchive& archive);
    std::shared_ptr<DetectionNetwork> build(const std::shared_ptr<Camera>& camera, const Model& model,
                                            const ImgFrameCapability& capability);
    std::shared_ptr<DetectionNetwork> build(const std::shared_ptr<Camera>& camera, const Model& model,
                                            std::optional<float> fps = std::nullopt,
                                            std::optional<ImgResizeMode> resizeMode = std::nullopt);

    void setNNArchive(const NNArchive& archive);
    void setNNArchive(const NNArchive& archive, int numShaves);
    void setFromModelZoo(NNModelDescription description, bool useCached = true);
    void setFromModelZoo(NNModelDescription description, int numShaves, bool useCached = true);
    void setBlob(OpenVINO::Blob blob);
    void setBlob(const std::filesystem::path& path);
    void setBlobPath(const std::filesystem::path& path);
    void setModelPath(const std::filesystem::path& modelPath);
    void setConfidenceThreshold(float threshold);
    float getConfidenceThreshold() const;
    std::optional<std::vector<std::string>> getClasses() const;
    void setNumPoolFrames(int numFrames);
    void setNumInferenceThreads(int numThreads);
    void setNumNCEPerInferenceThread(int numNCEPerThread);
    void setNumShavesPerInferenceThread(int numShavesPerThread);
    void setBackend(std::string backend);
    void setBackendProperties(std::map<std::string, std::string> properties);
    int getNumInferenceThreads();

    std::vector<std::pair<std::reference_wrapper<Input>, std::shared_ptr<Capability>>> getRequiredInputs() override;
    void buildInternal() override;

private:
    std::shared_ptr<DetectionNetwork> takeNetworkArchive();
};

/// The model-hub path of a description, its platform filled from `node`'s device when empty.
TAVK_API std::string modelPathFromZoo(const DeviceNode& node, NNModelDescription description, bool useCached);

}  // namespace tavk::node
