#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tavk/device/OpenVINO.hpp"
#include "tavk/nn_archive/NNArchive.hpp"
#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/datatype/DetectionParserConfig.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"

namespace spdlog {
class logger;
}

namespace tavk {
class NNData;
class ImgDetections;
}  // namespace tavk

namespace tavk::node {

/// Detection network outputs (YOLO or MobileNet-SSD) to ImgDetections, on the device or on the
/// host. Thresholds may change at run time through "inputConfig".
class TAVK_API DetectionParser : public DeviceNodeCRTP<DeviceNode, DetectionParser, DetectionParserProperties>,
                        public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "DetectionParser";

    DetectionParser() : DetectionParser(std::shared_ptr<Device>()) {}
    explicit DetectionParser(std::shared_ptr<Device> device);
    explicit DetectionParser(std::unique_ptr<DetectionParserProperties> props);
    ~DetectionParser() override;

    /// Thresholds at start; the device always gets these.
    std::shared_ptr<DetectionParserConfig> initialConfig = std::make_shared<DetectionParserConfig>();

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::DetectionParserConfig, false}}, false}};
    Input input{*this, {"in", "", true, 5, {{DatatypeEnum::NNData, true}}, true}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgDetections, false}}}};

    std::shared_ptr<DetectionParser> build(Node::Output& output, const NNArchive& archive);
    std::shared_ptr<DetectionParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    void setNNArchive(const NNArchive& archive);
    /// The superblob's blob for `numShaves` gives the input descriptions.
    void setNNArchive(const NNArchive& archive, int numShaves);
    void setNNArchiveHead(const nn_archive::v1::Head& head);
    /// NN archives only; any other model file is left to the network.
    void setModelPath(const std::filesystem::path& modelPath);
    void setBlob(OpenVINO::Blob blob);
    void setBlob(const std::filesystem::path& path);
    void setBlobPath(const std::filesystem::path& path);
    void setInputImageSize(int width, int height);
    void setInputImageSize(std::tuple<int, int> size);
    const NNArchiveVersionedConfig& getNNArchiveVersionedConfig() const;

    void setNNFamily(DetectionNetworkType type);
    DetectionNetworkType getNNFamily();
    void setSubtype(const std::string& subtype);
    std::string getSubtype() const;
    void setConfidenceThreshold(float threshold);
    float getConfidenceThreshold() const;
    void setIouThreshold(float threshold);
    float getIouThreshold() const;
    void setNumClasses(int numClasses);
    int getNumClasses() const;
    void setClasses(const std::vector<std::string>& classes);
    std::optional<std::vector<std::string>> getClasses() const;
    void setCoordinateSize(int coordinates);
    int getCoordinateSize() const;
    void setAnchors(std::vector<float> anchors);
    std::vector<float> getAnchors() const;
    void setAnchors(const std::vector<std::vector<std::vector<float>>>& anchors);
    void setAnchorMasks(std::map<std::string, std::vector<int>> anchorMasks);
    std::map<std::string, std::vector<int>> getAnchorMasks() const;
    void setStrides(const std::vector<int>& strides);
    std::vector<int> getStrides() const;
    void setNumKeypoints(int numKeypoints);
    int getNKeypoints() const;
    void setDecodeKeypoints(bool decode);
    bool getDecodeKeypoints() const;
    void setKeypointEdges(const std::vector<std::array<std::uint32_t, 2>>& edges);
    void setDecodeSegmentation(bool decode);
    bool getDecodeSegmentation() const;
    void setNumFramesPool(int numFramesPool);
    int getNumFramesPool();

    void setRunOnHost(bool runOnHost);
    bool runOnHost() const override { return hostRun; }
    void buildStage1() override;
    void run() override;
    /// Copies initialConfig's thresholds into the options first.
    DetectionParserProperties& getProperties() override;

private:
    void setConfig(const NNArchiveVersionedConfig& config);
    void setConfig(const nn_archive::v1::Head& head);
    void applyArchive(const NNArchive& archive, int numShaves);

    bool hostRun = false;
    bool hostRunSet = false;
    std::vector<TensorInfo> inputTensors;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    bool imageSizeKnown = false;
    std::optional<NNArchiveVersionedConfig> archiveConfig;
};

/// The YOLO box decoding of a subtype (lower-cased); unknown subtypes give TLBR after an error log.
TAVK_API YoloDecodingFamily yoloDecodingFamilyResolver(const std::string& subtype, spdlog::logger* logger = nullptr);

/// MobileNet-SSD records [image id, label, confidence, xmin, ymin, xmax, ymax] of the last
/// tensor, read until an image id of -1; no suppression.
TAVK_API void decodeMobilenet(const NNData& data, ImgDetections& detections, float confidenceThreshold);

/// Decodes one network output into `detections` by the options of `working` (their thresholds
/// included): a YOLO decoder by decoding family, or MobileNet-SSD. Throws std::runtime_error for
/// an unknown decoding family or a tensor that does not fit its message.
TAVK_API void decodeDetections(const NNData& data, ImgDetections& detections, DetectionParserProperties& working,
                      const std::shared_ptr<spdlog::logger>& logger);

/// The options a head gives, applied to a copy of `options` (and thresholds written to `config`
/// only when the whole head is accepted). Throws std::runtime_error for a head it cannot use.
TAVK_API void applyDetectionHead(const nn_archive::v1::Head& head, DetectionParserOptions& options, DetectionParserConfig& config,
                        spdlog::logger* logger);

}  // namespace tavk::node
