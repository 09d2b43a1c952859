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
    /// A model-hub description, an NN archive or a model name.
    using Model = NeuralNetwork::Model;
    /// The node whose depth is measured: a StereoDepth, a NeuralDepth (QRNC4 only) or a ToF (not supported yet: the
    /// build throws).
    using DepthSource = std::variant<std::shared_ptr<StereoDepth>, std::shared_ptr<NeuralDepth>, std::shared_ptr<ToF>>;

    /// The group for `device` (null: bound when a pipeline adopts it) with its children (and `depthAlign`
    /// on QRNC4) and a default record: box scale 1.0, depth kept from 100 to 65535 mm, MEDIAN, step -1.
    explicit SpatialDetectionNetwork(std::shared_ptr<Device> device);
    /// A group for `device` with the record `props`; `fromProperties` true makes it a record-only group
    /// without children, whose ports and child operations are not to be used.
    SpatialDetectionNetwork(std::shared_ptr<Device> device, std::unique_ptr<SpatialDetectionNetworkProperties> props,
                            bool fromProperties);
    /// A record-only group made from `props` (no device, no children).
    explicit SpatialDetectionNetwork(std::unique_ptr<SpatialDetectionNetworkProperties> props);
    /// A group without a device with the record `props`; `fromProperties` as in the three-argument form.
    SpatialDetectionNetwork(std::unique_ptr<SpatialDetectionNetworkProperties> props, bool fromProperties);
    ~SpatialDetectionNetwork() override;

    /// The group's record: the spatial settings as the setters below store them.
    SpatialDetectionNetworkProperties& properties;
    /// The network (child "neuralNetwork").
    Subnode<NeuralNetwork> neuralNetwork{*this, "neuralNetwork"};
    /// Decodes the network's output into detections (child "detectionParser").
    Subnode<DetectionParser> detectionParser{*this, "detectionParser"};
    /// Measures the depth inside each detection's box (child "spatialLocationCalculator").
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

    /// Asks `camera` for an undistorted output fitting the model's input (`capability` with its size and
    /// type replaced; undistortion on unless set), links it to `input`, sets the model on the children
    /// and brings the depth of `depth` into the network input's view. Returns this group. Throws
    /// std::runtime_error for a model that does not fit or a depth source the device cannot align.
    std::shared_ptr<SpatialDetectionNetwork> build(const std::shared_ptr<Camera>& camera, const DepthSource& depth,
                                                   const Model& model, const ImgFrameCapability& capability);
    /// The same, the camera output at `fps` frames per second when given and fitted by `resizeMode`
    /// (default: the archive's resize mode, else CROP).
    std::shared_ptr<SpatialDetectionNetwork> build(const std::shared_ptr<Camera>& camera, const DepthSource& depth,
                                                   const Model& model, std::optional<float> fps = std::nullopt,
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

    /// Factor applied to each detection's box before the depth inside it is measured (default 1.0).
    /// 0 or less throws std::invalid_argument "Scale factor must be larger than 0.".
    void setBoundingBoxScaleFactor(float scaleFactor);
    /// Depth values below this (millimetres) are left out of the measurement (default 100).
    void setDepthLowerThreshold(std::uint32_t lowerThreshold);
    /// Depth values above this (millimetres) are left out of the measurement (default 65535).
    void setDepthUpperThreshold(std::uint32_t upperThreshold);
    /// The statistic of the depth values in a box (default MEDIAN).
    void setSpatialCalculationAlgorithm(SpatialLocationCalculatorAlgorithm algorithm);
    /// Sample every `stepSize`-th pixel of a box (default -1: chosen by the algorithm).
    void setSpatialCalculationStepSize(int stepSize);

    void buildInternal() override;

private:
    void alignDepth(const DepthSource& depth, const std::shared_ptr<Camera>& camera);
    ImageAlign& ensureDepthAlign();
};

}  // namespace tavk::node
