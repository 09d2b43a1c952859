#pragma once

#include "tavk/utility/Export.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/DetectionParser.hpp"
#include "tavk/pipeline/node/ImageAlign.hpp"
#include "tavk/pipeline/node/NeuralNetwork.hpp"
#include "tavk/pipeline/node/SpatialLocationCalculator.hpp"

namespace tavk::node {

class StereoDepth;
class NeuralDepth;
class ToF;

/// A NeuralNetwork, its DetectionParser and a SpatialLocationCalculator fed with depth aligned
/// to the network's input: frames and depth in, SpatialImgDetections out.
class TAVK_API SpatialDetectionNetwork : public DeviceNodeGroup {
public:
    using Model = NeuralNetwork::Model;
    using DepthSource = std::variant<std::shared_ptr<StereoDepth>, std::shared_ptr<NeuralDepth>, std::shared_ptr<ToF>>;

    explicit SpatialDetectionNetwork(std::shared_ptr<Device> device);
    SpatialDetectionNetwork(std::shared_ptr<Device> device, std::unique_ptr<SpatialDetectionNetworkProperties> props,
                            bool fromProperties);
    explicit SpatialDetectionNetwork(std::unique_ptr<SpatialDetectionNetworkProperties> props);
    SpatialDetectionNetwork(std::unique_ptr<SpatialDetectionNetworkProperties> props, bool fromProperties);
    ~SpatialDetectionNetwork() override;

    SpatialDetectionNetworkProperties& properties;
    Subnode<NeuralNetwork> neuralNetwork{*this, "neuralNetwork"};
    Subnode<DetectionParser> detectionParser{*this, "detectionParser"};
    Subnode<SpatialLocationCalculator> spatialLocationCalculator{*this, "spatialLocationCalculator"};
    /// Made at construction for a QRNC4 device, else by the first depth alignment that needs it.
    std::unique_ptr<Subnode<ImageAlign>> depthAlign;

private:
    // What the port references name in a group made from a record, which has no subnodes.
    Input unusedInput{*this, {"unusedInput", "", false, 1, {}, false}, false};
    Output unusedOutput{*this, {"unusedOutput", "", {}}, false};

public:
    /// Frames to run the network on (the NeuralNetwork's "in").
    Input& input;
    /// SpatialImgDetections, one per inferred frame, carrying that frame's sequence number and
    /// timestamps.
    Output& out;
    /// The network's raw NNData, before the detection decoder.
    Output& networkOut;
    /// The inferred frames themselves. Pair a detection with its frame by `getSequenceNum()`
    /// (equal for both), never by arrival order: either queue may drop messages on its own.
    Output& passthrough;
    /// Depth frames the spatial coordinates are measured in.
    Input& inputDepth;
    /// The depth frame each message's coordinates came from; it keeps the depth stream's own
    /// sequence number, which need not equal the colour frame's.
    Output& passthroughDepth;

    std::shared_ptr<SpatialDetectionNetwork> build(const std::shared_ptr<Camera>& camera, const DepthSource& depth,
                                                   const Model& model, const ImgFrameCapability& capability);
    std::shared_ptr<SpatialDetectionNetwork> build(const std::shared_ptr<Camera>& camera, const DepthSource& depth,
                                                   const Model& model, std::optional<float> fps = std::nullopt,
                                                   std::optional<ImgResizeMode> resizeMode = std::nullopt);

    void setNNArchive(const NNArchive& archive);
    void setNNArchive(const NNArchive& archive, int numShaves);
    void setFromModelZoo(NNModelDescription description, bool useCached = true);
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

    void setBoundingBoxScaleFactor(float scaleFactor);
    void setDepthLowerThreshold(std::uint32_t lowerThreshold);
    void setDepthUpperThreshold(std::uint32_t upperThreshold);
    void setSpatialCalculationAlgorithm(SpatialLocationCalculatorAlgorithm algorithm);
    void setSpatialCalculationStepSize(int stepSize);

    void buildInternal() override;

private:
    void alignDepth(const DepthSource& depth, const std::shared_ptr<Camera>& camera);
    ImageAlign& ensureDepthAlign();
};

}  // namespace tavk::node
