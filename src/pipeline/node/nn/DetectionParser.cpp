/*
 * Turns raw neural network output messages into lists of detections, for YOLO heads and for SSD or
 * MobileNet heads. Settings arrive from an archive, a single head or the individual setters, and
 * meet in two places: properties.parser for the decoding options and initialConfig for the two
 * thresholds. buildStage1 then works out the image size and whether to run on the host, and run
 * copies the properties, waits for messages, decodes them through decodeDetections and sends the
 * results. Applying a head resets most decoding options first, so individual setters have to come
 * after it. Runtime config messages change the thresholds in run's copy and nothing else.
 */
#include "tavk/pipeline/node/DetectionParser.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "tavk/device/Device.hpp"
#include "tavk/model/ModelType.hpp"
#include "tavk/nn/DetectionParserUtils.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/NNDataXtensor.hpp"
#include "tavk/serialization/JsonInteger.hpp"

namespace tavk::node {

using Clock = std::chrono::steady_clock;
namespace dpu = utilities::DetectionParserUtils;

namespace {

// Shave count for callers of setNNArchive that give none. applyArchive uses it to pick a blob out
// of a superblob; other model types ignore it.
constexpr int kDefaultShaves = 8;

// Clears what an earlier head or setter left behind, so that a new head starts from known
// defaults: TLBR decoding, strides 8, 16 and 32, no classes, no keypoints. nnFamily, iouThreshold
// and coordinates are not touched here; applyDetectionHead sets the family and coordinates itself,
// and the IoU value when the head has one.
void resetOptions(DetectionParserOptions& options) {
    options.subtype.clear();
    options.confidenceThreshold = 0.0f;
    options.decodingFamily = YoloDecodingFamily::TLBR;
    options.classes = 0;
    options.classNames.reset();
    options.anchors.clear();
    options.anchorMasks.clear();
    options.outputNamesToUse.clear();
    options.anchorsV2.clear();
    options.keypointEdges.clear();
    options.keypointLabelNames.clear();
    options.decodeKeypoints = false;
    options.decodeSegmentation = false;
    options.nKeypoints.reset();
    options.strides = {8, 16, 32};
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Fills the YOLO part of the options from the head's metadata. It expects options fresh from
// resetOptions, because fields the metadata lacks are mostly left as they are. It can throw
// halfway with some fields already written, which is why applyDetectionHead hands it a copy.
void configureYolo(const nn_archive::v1::Head& head, DetectionParserOptions& options, spdlog::logger* logger) {
    const auto& metadata = head.metadata;
    options.nnFamily = DetectionNetworkType::YOLO;
    if (metadata.subtype) {
        options.subtype = *metadata.subtype;
        options.decodingFamily = yoloDecodingFamilyResolver(*metadata.subtype, logger);
    }
    options.outputNamesToUse = metadata.yoloOutputs.value_or(std::vector<std::string>{});
    // End-to-end heads get a single stride of 1 in place of the three defaults. This has to come
    // before the metadata strides are read, since those take precedence over it.
    if (options.decodingFamily == YoloDecodingFamily::YOLO26) options.strides = {1};
    if (metadata.strides) {
        // Counts the outputs the strides must pair with. Explicit yoloOutputs win, even when that
        // list is empty; otherwise output names containing "_yolo" are counted. With the outputs
        // "a_yolo", "b_yolo" and "c_masks" the count is 2, so strides of 8 and 16 pass and strides
        // of 8, 16 and 32 throw.
        std::size_t outputs = 0;
        if (metadata.yoloOutputs) {
            outputs = metadata.yoloOutputs->size();
        } else if (head.outputs) {
            outputs = static_cast<std::size_t>(std::count_if(head.outputs->begin(), head.outputs->end(),
                                                             [](const std::string& n) { return contains(n, "_yolo"); }));
        }
        if (metadata.strides->empty()) throw std::runtime_error("`strides` must not be empty.");
        if (outputs == 0) throw std::runtime_error("YOLO outputs must be defined when `strides` is provided.");
        if (metadata.strides->size() != outputs)
            throw std::runtime_error(
                fmt::format("Number of `strides` must match number of YOLO outputs. Got {} strides for {} outputs.",
                            metadata.strides->size(), outputs));
        // The defaults go only once the counts agree, and the list is then rebuilt in metadata
        // order, one stride for each output.
        options.strides.clear();
        for (const auto stride : *metadata.strides) {
            if (stride < 1) throw std::runtime_error("All `strides` values must be positive.");
            options.strides.push_back(static_cast<std::int32_t>(stride));
        }
    }
    // Segmentation is switched on by naming alone: one output with "_masks" in its name is enough,
    // and a head without an output list leaves it off.
    options.decodeSegmentation =
        head.outputs && std::any_of(head.outputs->begin(), head.outputs->end(),
                                    [](const std::string& n) { return contains(n, "_masks"); });
    // Having a keypoint count is what turns keypoint decoding on. The label names read further
    // down can still replace this count.
    if (metadata.nKeypoints) {
        options.decodeKeypoints = true;
        options.nKeypoints = static_cast<std::int32_t>(*metadata.nKeypoints);
    }
    const auto& extra = metadata.metadataJson;
    // The remaining settings live in free-form JSON, so each one is checked for its type before
    // use. Anything but an object ends the work here, with the values set so far standing.
    if (!extra.is_object()) return;
    if (const auto it = extra.find("keypoint_label_names"); it != extra.end() && it->is_array() && !it->empty()) {
        if (logger)
            logger->debug(
                "Found keypoint_label_names in extraParams. Setting keypoint label names and number of keypoints to "
                "decode.");
        // Collected separately, so that the count below is the number of strings kept and not the
        // length of the JSON array. For ["nose", 7, "tail"] the 7 is logged and dropped, leaving
        // two names and nKeypoints 2.
        std::vector<std::string> names;
        for (const auto& element : *it) {
            if (element.is_string()) {
                names.push_back(element.get<std::string>());
            } else if (logger) {
                logger->error(
                    "Non-string value found in keypoint_label_names array. keypoint_label_names should be an array of "
                    "only strings.");
            }
        }
        // Overrides any nKeypoints from the metadata, which keeps the count equal to the number of
        // label names.
        options.nKeypoints = static_cast<std::int32_t>(names.size());
        options.decodeKeypoints = true;
        options.keypointLabelNames = std::move(names);
    }
    if (const auto it = extra.find("skeleton_edges"); it != extra.end()) {
        if (logger) logger->debug("Found skeleton_edges in extraParams. Setting keypoint edges for skeleton output.");
        if (it->is_array()) {
            std::vector<std::array<std::uint32_t, 2>> edges;
            for (const auto& element : *it) {
                // A malformed edge is dropped without failing the head. [0, 1] is kept, while [0,
                // 1, 2] goes for its size and [0.5, 1] because 0.5 is not an integer.
                if (!element.is_array() || element.size() != 2) continue;
                // An index beyond 32 bits would wrap into another keypoint's.
                const auto index = [](const nlohmann::json& v) {
                    return v.is_number_integer() &&
                           !::tavk::utility::serialization::integerRefusal<std::uint32_t>(v, ::tavk::utility::serialization::Fraction::refused);
                };
                if (!index(element[0]) || !index(element[1])) continue;
                edges.push_back({element[0].get<std::uint32_t>(), element[1].get<std::uint32_t>()});
            }
            // Replaces the whole list, so edges from different sources do not mix. If all entries
            // were dropped, the list ends up empty.
            options.keypointEdges = std::move(edges);
        }
    }
}

}  // namespace

// Maps a subtype name to the layout its outputs are decoded with. Case is ignored but the rest
// must match exactly: "YOLOv5-U" gives v5AB, while "yolov8s" is not listed, so it is logged as
// unknown and gets TLBR. An unknown name is not a failure, and a null logger just leaves out the
// message.
YoloDecodingFamily yoloDecodingFamilyResolver(const std::string& subtype, spdlog::logger* logger) {
    std::string lower = subtype;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "yolov6r1" || lower == "yolov6") return YoloDecodingFamily::R1AF;
    if (lower == "yolov6r2" || lower == "yolov8n" || lower == "yolov8" || lower == "yolov10" || lower == "yolov11" ||
        lower == "yolov12")
        return YoloDecodingFamily::TLBR;
    if (lower == "yolov3" || lower == "yolov3-tiny") return YoloDecodingFamily::v3AB;
    if (lower == "yolov5" || lower == "yolov7" || lower == "yolo-p" || lower == "yolov5-u") return YoloDecodingFamily::v5AB;
    if (lower == "yolo26") return YoloDecodingFamily::YOLO26;
    if (logger) logger->error("Unknown YOLO subtype '{}', defaulting to TLBR decoding family.", subtype);
    return YoloDecodingFamily::TLBR;
}

// Applies one head to both the options and the thresholds of the config. The steps run in a fixed
// order: reset, parser family, classes, thresholds, anchors, then the commit at the end. Throws on
// an unsupported parser, a class count that contradicts the names, bad strides or an anchor that
// is not a pair.
void applyDetectionHead(const nn_archive::v1::Head& head, DetectionParserOptions& options, DetectionParserConfig& config,
                        spdlog::logger* logger) {
    // Everything is worked out on copies, so a head that fails changes nothing.
    DetectionParserOptions next = options;
    DetectionParserConfig thresholds;
    thresholds.confidenceThreshold = config.confidenceThreshold;
    thresholds.iouThreshold = config.iouThreshold;
    resetOptions(next);
    // Starts from the reset value, so a head without confThreshold leaves the confidence threshold
    // at 0 in both places. The IoU threshold differs: without a value in the head, the one already
    // in the config stays.
    thresholds.confidenceThreshold = next.confidenceThreshold;
    if (head.parser == "YOLO" || head.parser == "YOLOExtendedParser") {
        configureYolo(head, next, logger);
    } else if (head.parser == "SSD" || head.parser == "MOBILENET") {
        // SSD and MOBILENET heads need no more than the family, because decodeMobilenet reads a
        // fixed record layout and takes no strides or anchors.
        next.nnFamily = DetectionNetworkType::MOBILENET;
    } else {
        throw std::runtime_error(fmt::format("Unsupported parser: {}", head.parser));
    }
    const auto& metadata = head.metadata;
    // Class names decide the count when they are given, and nClasses then serves as a cross-check:
    // 3 names with nClasses 4 throws. With nClasses alone the names stay unset, and with neither
    // the count stays 0.
    if (metadata.classes) {
        if (metadata.nClasses && *metadata.nClasses != static_cast<std::int64_t>(metadata.classes->size()))
            throw std::runtime_error("Number of classes does not match the size of class names array");
        next.classes = static_cast<std::int32_t>(metadata.classes->size());
        next.classNames = *metadata.classes;
    } else if (metadata.nClasses) {
        next.classes = static_cast<std::int32_t>(*metadata.nClasses);
    }
    if (metadata.iouThreshold) {
        thresholds.iouThreshold = static_cast<float>(*metadata.iouThreshold);
        next.iouThreshold = thresholds.iouThreshold;
    }
    if (metadata.confThreshold) {
        thresholds.confidenceThreshold = static_cast<float>(*metadata.confThreshold);
        next.confidenceThreshold = thresholds.confidenceThreshold;
    }
    next.coordinates = 4;
    if (metadata.anchors) {
        // Nested as output layer, then anchor, then width and height. The flat anchors list was
        // cleared by the reset and stays empty, so a head's anchors are found in anchorsV2.
        std::vector<std::vector<std::vector<float>>> layers;
        for (const auto& layer : *metadata.anchors) {
            auto& out = layers.emplace_back();
            for (const auto& anchor : layer) {
                if (anchor.size() != 2)
                    throw std::runtime_error("Each anchor should have exactly 2 dimensions (width and height).");
                out.push_back({static_cast<float>(anchor[0]), static_cast<float>(anchor[1])});
            }
        }
        next.anchorsV2 = std::move(layers);
    }
    // The commit: nothing after this point checks the head or throws for it. Only the two
    // thresholds are written to the config, so its other fields survive.
    options = std::move(next);
    config.confidenceThreshold = thresholds.confidenceThreshold;
    config.iouThreshold = thresholds.iouThreshold;
}

// Reads the last layer as a flat run of records with 7 floats each: an end marker, label,
// confidence, then xmin, ymin, xmax and ymax. The boxes are stored as the network gave them, with
// no scaling, clamping or overlap removal. A message without layers adds nothing.
void decodeMobilenet(const NNData& data, ImgDetections& detections, float confidenceThreshold) {
    const auto layers = data.getAllLayers();
    if (layers.empty()) return;
    // getTensor checks the tensor against the payload, so a short message throws, never over-reads.
    const xt::xarray<float> values = data.getTensor<float>(layers.back().name);
    // Integer division ignores an incomplete tail: 700 values make 100 records, and 703 values
    // also make 100.
    const std::size_t records = values.size() / 7;
    const float* v = values.data();
    for (std::size_t i = 0; i < records; ++i, v += 7) {
        // A -1 in the first slot marks the end of the valid records, so whatever follows in the
        // tensor is not looked at.
        if (v[0] == -1.0f) break;
        // Written as a negated >= so that a NaN confidence is dropped as well; a plain < would be
        // false for NaN and let it through.
        if (!(v[2] >= confidenceThreshold)) continue;
        ImgDetection detection;
        // Goes through a signed integer because converting a negative float straight to an
        // unsigned type is undefined. A label of -1 becomes 4294967295.
        detection.label = static_cast<std::uint32_t>(static_cast<std::int32_t>(v[1]));
        detection.confidence = v[2];
        detection.xmin = v[3];
        detection.ymin = v[4];
        detection.xmax = v[5];
        detection.ymax = v[6];
        detections.detections.push_back(detection);
    }
}

// Chooses the decoder from the network family and, for YOLO, from the decoding family. Detections
// are appended to the message the caller passes in. The two unknown cases end differently: an
// unknown decoding family throws, while an unknown network family is logged and leaves the list
// empty, so run still sends a message.
void decodeDetections(const NNData& data, ImgDetections& detections, DetectionParserProperties& working,
                      const std::shared_ptr<spdlog::logger>& logger) {
    switch (working.parser.nnFamily) {
        case DetectionNetworkType::MOBILENET:
            decodeMobilenet(data, detections, working.parser.confidenceThreshold);
            return;
        case DetectionNetworkType::YOLO:
            switch (working.parser.decodingFamily) {
                case YoloDecodingFamily::TLBR: dpu::decodeTLBR(data, detections, working, logger); return;
                case YoloDecodingFamily::R1AF: dpu::decodeR1AF(data, detections, working, logger); return;
                case YoloDecodingFamily::v5AB: dpu::decodeV5AB(data, detections, working, logger); return;
                case YoloDecodingFamily::v3AB: dpu::decodeV3AB(data, detections, working, logger); return;
                case YoloDecodingFamily::YOLO26: dpu::decodeEndToEnd(data, detections, working, logger); return;
            }
            // Each listed case returns, so this is reached only when decodingFamily holds a value
            // outside the five above.
            logger->error("Unknown Yolo decoding family. 'R1AF', 'v3AB', 'v5AB', 'TLBR' and 'YOLO26' are supported.");
            throw std::runtime_error("Unknown Yolo decoding family");
    }
    logger->error("Unknown NN family. 'YOLO' and 'MOBILENET' are supported.");
}

DetectionParser::DetectionParser(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
DetectionParser::DetectionParser(std::unique_ptr<DetectionParserProperties> props) : DeviceNodeCRTP(std::move(props)) {}
DetectionParser::~DetectionParser() = default;

// Configures before linking, so an archive that is rejected with an exception leaves the output
// unlinked. The node must already be owned by a shared pointer, as shared_from_this requires.
std::shared_ptr<DetectionParser> DetectionParser::build(Node::Output& output, const NNArchive& archive) {
    setNNArchive(archive);
    output.link(input);
    return std::static_pointer_cast<DetectionParser>(shared_from_this());
}

// Same order as the archive overload, but for a head the caller has picked. No archive config is
// stored on this path, so getNNArchiveVersionedConfig does not become available through it.
std::shared_ptr<DetectionParser> DetectionParser::build(Node::Output& output, const nn_archive::v1::Head& head) {
    setConfig(head);
    output.link(input);
    return std::static_pointer_cast<DetectionParser>(shared_from_this());
}

// Takes the decoding options from the archive's config first, then the input tensor descriptions
// from its model. buildStage1 later reads the image size from those descriptions. For model types
// other than blob and superblob networkInputs is not changed, and the size can come from the first
// message instead.
void DetectionParser::applyArchive(const NNArchive& archive, int numShaves) {
    setConfig(archive.getVersionedConfig());
    switch (archive.getModelType()) {
        case model::ModelType::BLOB: properties.networkInputs = archive.getBlob()->networkInputs; break;
        case model::ModelType::SUPERBLOB:
            // A superblob has to be narrowed to one blob before its inputs can be read, and this
            // is the one place where numShaves matters.
            properties.networkInputs = archive.getSuperBlob()->getBlobWithNumShaves(numShaves).networkInputs;
            break;
        default: break;  // the network reads other formats itself
    }
}

void DetectionParser::setNNArchive(const NNArchive& archive) {
    applyArchive(archive, kDefaultShaves);
}

void DetectionParser::setNNArchive(const NNArchive& archive, int numShaves) {
    applyArchive(archive, numShaves);
}

void DetectionParser::setNNArchiveHead(const nn_archive::v1::Head& head) {
    setConfig(head);
}

// Acts on archives alone, because they carry a head description. A path to another model type
// changes nothing in this node.
void DetectionParser::setModelPath(const std::filesystem::path& modelPath) {
    if (model::readModelType(modelPath) == model::ModelType::NNARCHIVE) setNNArchive(NNArchive(modelPath));
}

// Only the input descriptions are kept from the blob. It says nothing about the head, so family,
// classes and thresholds must be set separately.
void DetectionParser::setBlob(OpenVINO::Blob blob) {
    properties.networkInputs = blob.networkInputs;
}

void DetectionParser::setBlob(const std::filesystem::path& path) {
    setBlob(OpenVINO::Blob(path));
}

void DetectionParser::setBlobPath(const std::filesystem::path& path) {
    setBlob(OpenVINO::Blob(path));
}

// Meant for networks whose input description is not known. Once networkInputs has an entry, the
// call logs an error and changes nothing.
void DetectionParser::setInputImageSize(int width, int height) {
    if (!properties.networkInputs.empty()) {
        getLogger()->error(
            "setInputImageSize(...) can only be used if setBlob(...) is not in use. Otherwise input sizes are parsed "
            "from the blob.");
        return;
    }
    TensorInfo info;
    info.order = TensorInfo::StorageOrder::NCHW;
    info.dataType = static_cast<TensorInfo::DataType>(0);
    info.numDimensions = 2;
    info.dims = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    properties.networkInputs.emplace("input", info);
}

void DetectionParser::setInputImageSize(std::tuple<int, int> size) {
    setInputImageSize(std::get<0>(size), std::get<1>(size));
}

// Returns a reference to the node's own stored config, which a later setNNArchive overwrites.
// Throws until an archive config has been given; setting a head directly does not count.
const NNArchiveVersionedConfig& DetectionParser::getNNArchiveVersionedConfig() const {
    if (!archiveConfig) throw std::runtime_error("NNArchiveVersionedConfig is not set. Use setNNArchive(...) first.");
    return *archiveConfig;
}

// Picks the detection head out of an archive config and applies it. Heads with other parsers are
// skipped, and mixing YOLO with SSD or MOBILENET heads is refused because one node decodes a
// single family.
void DetectionParser::setConfig(const NNArchiveVersionedConfig& config) {
    archiveConfig = config;
    if (config.getVersion() != NNArchiveConfigVersion::V1) throw std::runtime_error("Only NNArchive config V1 is supported.");
    const auto& heads = config.getConfig<nn_archive::v1::Config>().model.heads;
    if (!heads) throw std::runtime_error("Heads array is not defined in the NN Archive config file.");
    // The last match of a kind wins. For heads with parsers "X", "YOLO", "YOLO" the count is 2 and
    // lastYolo is 2, so index 2 is used. The zero start values of the indexes are not relied on,
    // since an index is read only when its count is above 0.
    std::size_t yolo = 0, ssd = 0, lastYolo = 0, lastSsd = 0;
    for (std::size_t i = 0; i < heads->size(); ++i) {
        const auto& parser = (*heads)[i].parser;
        if (parser == "YOLO" || parser == "YOLOExtendedParser") {
            ++yolo;
            lastYolo = i;
        } else if (parser == "SSD" || parser == "MOBILENET") {
            ++ssd;
            lastSsd = i;
        }
    }
    if (yolo > 0 && ssd > 0)
        throw std::runtime_error(fmt::format(
            "NNArchive should contain only one type of detection head (YOLO or Mobilenet-SSD). Found {} YOLO heads and {} "
            "Mobilenet-SSD heads.",
            yolo, ssd));
    if (yolo == 0 && ssd == 0)
        throw std::runtime_error("NNArchive should contain at least one detection head (YOLO or Mobilenet-SSD).");
    const std::size_t index = yolo > 0 ? lastYolo : lastSsd;
    const auto& head = (*heads)[index];
    getLogger()->info(
        "Auto-selected NN Archive detection head at index {} of {} (parser: {}, name: {}). Use setNNArchiveHead(...) to "
        "select a specific head.",
        index, heads->size(), head.parser, head.name.value_or("<unnamed>"));
    setConfig(head);
}

// Updates properties.parser and initialConfig together, so that both hold the same confidence
// threshold afterwards. Earlier calls such as setStrides, setClasses or setNumKeypoints are undone
// by the reset inside.
void DetectionParser::setConfig(const nn_archive::v1::Head& head) {
    applyDetectionHead(head, properties.parser, *initialConfig, getLogger().get());
}

void DetectionParser::setNNFamily(DetectionNetworkType type) {
    properties.parser.nnFamily = type;
}
DetectionNetworkType DetectionParser::getNNFamily() {
    return properties.parser.nnFamily;
}
// Resolves the decoding family along with the name, so the two stay in step; an unknown name is
// stored but decoded as TLBR. The network family, strides and anchors keep their values.
void DetectionParser::setSubtype(const std::string& subtype) {
    properties.parser.subtype = subtype;
    properties.parser.decodingFamily = yoloDecodingFamilyResolver(subtype, getLogger().get());
}
std::string DetectionParser::getSubtype() const {
    return properties.parser.subtype;
}
// Written to both places: the getter and run read initialConfig, while properties carries its own
// copy of the value. setIouThreshold follows the same pattern.
void DetectionParser::setConfidenceThreshold(float threshold) {
    initialConfig->setConfidenceThreshold(threshold);
    properties.parser.confidenceThreshold = threshold;
}
float DetectionParser::getConfidenceThreshold() const {
    return initialConfig->getConfidenceThreshold();
}
void DetectionParser::setIouThreshold(float threshold) {
    initialConfig->setIouThreshold(threshold);
    properties.parser.iouThreshold = threshold;
}
float DetectionParser::getIouThreshold() const {
    return initialConfig->getIouThreshold();
}
void DetectionParser::setNumClasses(int numClasses) {
    properties.parser.classes = numClasses;
}
int DetectionParser::getNumClasses() const {
    return properties.parser.classes;
}
// Also sets the class count to the number of names, so a separate setNumClasses call is not
// needed.
void DetectionParser::setClasses(const std::vector<std::string>& classes) {
    properties.parser.classNames = classes;
    properties.parser.classes = static_cast<std::int32_t>(classes.size());
}
std::optional<std::vector<std::string>> DetectionParser::getClasses() const {
    return properties.parser.classNames;
}
void DetectionParser::setCoordinateSize(int coordinates) {
    properties.parser.coordinates = coordinates;
}
int DetectionParser::getCoordinateSize() const {
    return properties.parser.coordinates;
}
// Stores the flat form. The nested overload fills anchorsV2 instead, neither clears the other, and
// getAnchors returns the flat list, which is empty after a head was applied.
void DetectionParser::setAnchors(std::vector<float> anchors) {
    properties.parser.anchors = std::move(anchors);
}
std::vector<float> DetectionParser::getAnchors() const {
    return properties.parser.anchors;
}
void DetectionParser::setAnchors(const std::vector<std::vector<std::vector<float>>>& anchors) {
    properties.parser.anchorsV2 = anchors;
}
void DetectionParser::setAnchorMasks(std::map<std::string, std::vector<int>> anchorMasks) {
    properties.parser.anchorMasks = std::move(anchorMasks);
}
std::map<std::string, std::vector<int>> DetectionParser::getAnchorMasks() const {
    return properties.parser.anchorMasks;
}
void DetectionParser::setStrides(const std::vector<int>& strides) {
    properties.parser.strides.assign(strides.begin(), strides.end());
}
std::vector<int> DetectionParser::getStrides() const {
    // The braces select the iterator-pair constructor, which converts the stored 32-bit strides to
    // int one by one.
    return {properties.parser.strides.begin(), properties.parser.strides.end()};
}
// Turns keypoint decoding on as a side effect. To keep a count without decoding, call
// setDecodeKeypoints(false) afterwards.
void DetectionParser::setNumKeypoints(int numKeypoints) {
    properties.parser.nKeypoints = numKeypoints;
    properties.parser.decodeKeypoints = true;
}
// Gives 0 both when no count was set and when the count is 0, so it cannot tell the two apart.
int DetectionParser::getNKeypoints() const {
    return properties.parser.nKeypoints.value_or(0);
}
// Switching on needs a count first, so setNumKeypoints(17) has to come before
// setDecodeKeypoints(true). Switching off works at any time and keeps the count.
void DetectionParser::setDecodeKeypoints(bool decode) {
    if (decode && !properties.parser.nKeypoints)
        throw std::runtime_error("Number of keypoints not set. Please also specify number of keypoints");
    properties.parser.decodeKeypoints = decode;
}
bool DetectionParser::getDecodeKeypoints() const {
    return properties.parser.decodeKeypoints;
}
void DetectionParser::setKeypointEdges(const std::vector<std::array<std::uint32_t, 2>>& edges) {
    properties.parser.keypointEdges = edges;
}
void DetectionParser::setDecodeSegmentation(bool decode) {
    properties.parser.decodeSegmentation = decode;
}
bool DetectionParser::getDecodeSegmentation() const {
    return properties.parser.decodeSegmentation;
}
void DetectionParser::setNumFramesPool(int numFramesPool) {
    properties.numFramesPool = numFramesPool;
}
int DetectionParser::getNumFramesPool() {
    return properties.numFramesPool;
}

// Records that a choice was made as well as the choice itself. An explicit false therefore also
// stops buildStage1 from moving the node to the host.
void DetectionParser::setRunOnHost(bool runOnHost) {
    hostRun = runOnHost;
    hostRunSet = true;
}

// initialConfig is the authority for the thresholds, and callers may edit it directly, so its
// values are copied over before the properties are handed out.
DetectionParserProperties& DetectionParser::getProperties() {
    properties.parser.confidenceThreshold = initialConfig->getConfidenceThreshold();
    properties.parser.iouThreshold = initialConfig->getIouThreshold();
    return properties;
}

// Settles what must be known before run: the image size, if the inputs describe it, and whether to
// move to the host. A size that cannot be found here is not an error, as imageSizeKnown stays
// unset and run tries the message's transformation.
void DetectionParser::buildStage1() {
    auto& logger = *getLogger();
    if (!properties.networkInputs.empty()) {
        if (properties.networkInputs.size() > 1)
            logger.warn("Detection parser supports only single input networks, assuming first input");
        for (const auto& [name, info] : properties.networkInputs) inputTensors.push_back(info);
    }
    if (!inputTensors.empty()) {
        const auto& first = inputTensors.front();
        // Width is the last dimension and height the one before it, so dims of 1, 3, 416, 640 give
        // 640 by 416. The check matters because the index size - 2 would wrap around for a single
        // dimension.
        if (first.dims.size() >= 2) {
            imageWidth = static_cast<std::int32_t>(first.dims[first.dims.size() - 1]);
            imageHeight = static_cast<std::int32_t>(first.dims[first.dims.size() - 2]);
            imageSizeKnown = true;
        } else {
            logger.warn(
                "Number of specified input dimensions is {} while at least 2 are required. The node will try to get "
                "input sizes at runtime.",
                first.dims.size());
        }
    } else {
        logger.info(
            "Unable to read input tensor height and width from static inputs. The node will try to get input sizes at "
            "runtime.");
    }
    const auto device = getDevice();
    // Changes the node to host execution when the caller made no choice and the platform cannot do
    // the mask work. decodeSegmentation must be final by now, so heads and setters have to be
    // applied before this stage.
    if (!hostRunSet && device && device->getPlatform() == Platform::QRNC2 && properties.parser.decodeSegmentation) {
        hostRun = true;
        hostRunSet = true;
        logger.info("YOLO segmentation postprocessing is not supported on QRNC2. Running postprocessing on host.");
    }
}

// Handles one network message per pass: thresholds, input, image size, decode, send. A message of
// the wrong type produces no output, while a missing image size produces an empty detection
// message so that receivers still get one.
void DetectionParser::run() {
    const auto& sharedLogger = getLogger();
    auto& logger = *sharedLogger;
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    // A private copy, so runtime configs do not alter the node's properties. Other settings are
    // fixed from here on, and later setter calls on them do not reach the loop.
    DetectionParserProperties working = properties;
    working.parser.confidenceThreshold = initialConfig->getConfidenceThreshold();
    working.parser.iouThreshold = initialConfig->getIouThreshold();
    const bool waitForConfig = inputConfig.getWaitForMessage();

    while (mainLoop()) {
        const auto start = Clock::now();
        std::shared_ptr<ADatatype> message;
        {
            // The event covers waiting for both the config and the data, and ends with this scope
            // so that decoding is not counted as input time.
            auto event = inputBlockEvent();
            std::shared_ptr<DetectionParserConfig> config;
            // With waiting on, each pass takes one config before its data message, which pairs
            // them up. Otherwise a config is used if one is there, and finding none is normal and
            // not logged.
            if (waitForConfig) {
                config = inputConfig.get<DetectionParserConfig>();
                if (!config) logger.error("Invalid input config.");
            } else {
                config = inputConfig.tryGet<DetectionParserConfig>();
            }
            if (config) {
                // The new thresholds stay in force for later messages until another config
                // arrives. A missing config keeps the previous ones.
                working.parser.confidenceThreshold = config->getConfidenceThreshold();
                working.parser.iouThreshold = config->getIouThreshold();
            }
            message = input.get();
        }
        // Allocated anew on each pass, because the message sent in the previous pass may still be
        // in use by its receivers.
        auto detections = std::make_shared<ImgDetections>();
        const auto data = std::dynamic_pointer_cast<NNData>(message);
        // The cast gives null for a missing message as well as for one of another type, so both
        // end up here.
        if (!data) {
            logger.error("NN Data is empty. Skipping processing.");
            continue;
        }
        const auto afterInput = Clock::now();
        // Done once: the first message that carries a transformation fixes the size for the rest
        // of the run. Until then messages are answered with empty detections and are not decoded.
        if (!imageSizeKnown) {
            if (data->transformation) {
                const auto [width, height] = data->transformation->getSize();
                imageWidth = static_cast<std::int32_t>(width);
                imageHeight = static_cast<std::int32_t>(height);
                imageSizeKnown = true;
            } else {
                logger.warn("No image size provided for detection parser. Skipping processing and sending empty detections.");
                auto event = outputBlockEvent();
                out.send(detections);
                continue;
            }
        }
        decodeDetections(*data, *detections, working, sharedLogger);
        const auto beforeSend = Clock::now();
        // Ties the result to the message it came from. It must happen before the send, since
        // receivers may read the message as soon as it is out.
        detections->setBufferMetadataFrom(data.get());
        detections->transformation = data->transformation;
        {
            auto event = outputBlockEvent();
            out.send(detections);
        }
        logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::node
