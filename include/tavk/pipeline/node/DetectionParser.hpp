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
    /// A parser for `device` (null: bound when a pipeline adopts it) with default options: YOLO, TLBR
    /// decoding, strides 8, 16 and 32, thresholds 0, a pool of 8 messages, running on the device.
    explicit DetectionParser(std::shared_ptr<Device> device);
    /// A parser taking over the record `props`; `initialConfig` starts from its thresholds.
    explicit DetectionParser(std::unique_ptr<DetectionParserProperties> props);
    ~DetectionParser() override;

    /// Thresholds at start; the device always gets these.
    std::shared_ptr<DetectionParserConfig> initialConfig = std::make_shared<DetectionParserConfig>();

    /// DetectionParserConfig messages; each replaces the confidence and IoU thresholds from the next
    /// output on. Non-blocking, up to 4 queued.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::DetectionParserConfig, false}}, false}};
    /// The network's output tensors; blocking, up to 5 queued; the node waits for one before it runs.
    Input input{*this, {"in", "", true, 5, {{DatatypeEnum::NNData, true}}, true}};
    /// The detections of each network output, with that output's sequence number and timestamps.
    Output out{*this, {"out", "", {{DatatypeEnum::ImgDetections, false}}}};

    /// Configures the parser from the archive (setNNArchive) and links `output` to "in". Returns this node.
    std::shared_ptr<DetectionParser> build(Node::Output& output, const NNArchive& archive);
    /// Configures the parser from one archive head (setNNArchiveHead) and links `output` to "in". Returns this node.
    std::shared_ptr<DetectionParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    /// Takes the decoding options from the archive's configuration (its last YOLO head, else its last
    /// MobileNet-SSD head) and the input descriptions from its blob. Throws std::runtime_error for a
    /// configuration other than V1, without detection heads, or with heads of both families.
    void setNNArchive(const NNArchive& archive);
    /// The superblob's blob for `numShaves` gives the input descriptions.
    void setNNArchive(const NNArchive& archive, int numShaves);
    /// Resets the options and takes them from `head` (parser "YOLO", "YOLOExtendedParser", "SSD" or
    /// "MOBILENET"; classes, thresholds, anchors, strides, keypoints). Throws std::runtime_error "Unsupported
    /// parser: {}" for another parser, or for inconsistent class counts, anchors or strides.
    void setNNArchiveHead(const nn_archive::v1::Head& head);
    /// NN archives only; any other model file is left to the network.
    void setModelPath(const std::filesystem::path& modelPath);
    /// Takes the network's input descriptions (and so the input image size) from the compiled blob.
    void setBlob(OpenVINO::Blob blob);
    /// Reads the blob file at `path` and takes its input descriptions.
    void setBlob(const std::filesystem::path& path);
    /// The same as setBlob(path).
    void setBlobPath(const std::filesystem::path& path);
    /// Declares the network's input image size in pixels when no blob gives it; with a blob set it only
    /// logs an error.
    void setInputImageSize(int width, int height);
    /// The same with (width, height).
    void setInputImageSize(std::tuple<int, int> size);
    /// The configuration of the last archive given. Throws std::runtime_error "NNArchiveVersionedConfig is
    /// not set. Use setNNArchive(...) first." when none was.
    const NNArchiveVersionedConfig& getNNArchiveVersionedConfig() const;

    /// The network family: YOLO (default) or MOBILENET (MobileNet-SSD).
    void setNNFamily(DetectionNetworkType type);
    /// The network family.
    DetectionNetworkType getNNFamily();
    /// The YOLO subtype ("yolov8", "yolov5", ..., case-insensitive), which chooses the box decoding; an
    /// unknown subtype decodes as TLBR after an error log.
    void setSubtype(const std::string& subtype);
    /// The YOLO subtype as given.
    std::string getSubtype() const;
    /// Detections with a lower confidence (0 to 1) are dropped (default 0).
    void setConfidenceThreshold(float threshold);
    /// The confidence threshold of `initialConfig`.
    float getConfidenceThreshold() const;
    /// Intersection over union above which non-maximum suppression drops the weaker of two boxes (default 0).
    void setIouThreshold(float threshold);
    /// The IoU threshold of `initialConfig`.
    float getIouThreshold() const;
    /// The number of classes the network scores (default 0).
    void setNumClasses(int numClasses);
    /// The number of classes.
    int getNumClasses() const;
    /// The class names by label; also sets the number of classes to their count.
    void setClasses(const std::vector<std::string>& classes);
    /// The class names by label; empty unless set (directly or by an archive).
    std::optional<std::vector<std::string>> getClasses() const;
    /// Box coordinates per detection in the output (an archive head sets 4).
    void setCoordinateSize(int coordinates);
    /// Box coordinates per detection.
    int getCoordinateSize() const;
    /// The anchors as one flat list of (width, height) values, for anchor-based YOLO.
    void setAnchors(std::vector<float> anchors);
    /// The flat anchor list.
    std::vector<float> getAnchors() const;
    /// The anchors per output layer, each anchor a (width, height) pair.
    void setAnchors(const std::vector<std::vector<std::vector<float>>>& anchors);
    /// The anchor indices per output layer name, in place of the earlier map.
    void setAnchorMasks(std::map<std::string, std::vector<int>> anchorMasks);
    /// The anchor indices per output layer name.
    std::map<std::string, std::vector<int>> getAnchorMasks() const;
    /// One stride in pixels per YOLO output layer (default 8, 16, 32).
    void setStrides(const std::vector<int>& strides);
    /// The strides per YOLO output layer.
    std::vector<int> getStrides() const;
    /// Keypoints per detection; also switches keypoint decoding on.
    void setNumKeypoints(int numKeypoints);
    /// Keypoints per detection; 0 when unset.
    int getNKeypoints() const;
    /// Decodes keypoints (default false). Throws std::runtime_error "Number of keypoints not set. Please
    /// also specify number of keypoints" for true before setNumKeypoints.
    void setDecodeKeypoints(bool decode);
    /// Whether keypoints are decoded.
    bool getDecodeKeypoints() const;
    /// The skeleton's edges as pairs of keypoint indices.
    void setKeypointEdges(const std::vector<std::array<std::uint32_t, 2>>& edges);
    /// Decodes instance segmentation masks (default false; set by archives with "_masks" outputs). On
    /// QRNC2 the parser then runs on the host unless setRunOnHost was called.
    void setDecodeSegmentation(bool decode);
    /// Whether segmentation masks are decoded.
    bool getDecodeSegmentation() const;
    /// Output messages in the node's pool on the device (default 8).
    void setNumFramesPool(int numFramesPool);
    /// Output messages in the node's pool.
    int getNumFramesPool();

    /// Runs the parser in a host thread instead of on the device (default false); once called, the QRNC2
    /// segmentation rule no longer moves it.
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
