/*
 * Carries out the checks before a YOLO decoder reads its cells and the passes after it has chosen
 * its survivors. The input size and layer names come first, then openLayer turns a name into a
 * reader with a repaired order, and requireChannels guards the cell layout. Once candidates are
 * filtered, finish turns them into detections and adds masks and keypoints. Layers are known by
 * their position in the sorted name list, and survivors by their position in the vector, so
 * neither order may change between the steps.
 */
#include "nn/yolo/YoloFrame.hpp"

#include <spdlog/logger.h>

#include <stdexcept>

namespace tavk::utilities::DetectionParserUtils::frame {

InputSize inputSize(const NNData& output, const char* message) {
    InputSize size;
    if (output.transformation) {
        const auto [width, height] = output.transformation->getSize();
        size.width = static_cast<std::int32_t>(width);
        size.height = static_cast<std::int32_t>(height);
    }
    if (size.width <= 0 || size.height <= 0) {
        // The message is a format string known only at run time, hence fmt::runtime. Its
        // placeholders receive width and height, both 0 when there is no transformation.
        throw std::runtime_error(fmt::format(fmt::runtime(message), size.width, size.height));
    }
    return size;
}

std::vector<std::string> detectionLayers(const NNData& output, const DetectionParserOptions& options, bool grid) {
    auto layers = resolveLayerNames(output, options.outputNamesToUse, "_yolo");
    // Strides are matched to layers by position in the sorted list, so a differing count would
    // pair a layer with the wrong stride or none. Without grid the strides are not looked at.
    if (grid && layers.size() != options.strides.size()) {
        throw std::runtime_error(
            fmt::format("Number of strides does not match number of output layers. Strides size: {}, output layers size: {}",
                        options.strides.size(), layers.size()));
    }
    return layers;
}

std::optional<Layer> openLayer(const NNData& output, const std::string& name, std::uint32_t expectedChannels,
                               const Logger& logger, bool logSkip, const char* nullSuffix) {
    auto info = output.getTensorInfo(name);
    if (!info) throw std::runtime_error(fmt::format("Tensor info for layer {} is null{}", name, nullSuffix));
    // May change info's order, so the layer, its viewer and the three sizes below must be taken
    // from info after this call. An empty result means that this layer should be skipped, whereas
    // a null info or a failed build throws.
    if (!isTensorOrderValid(*info, expectedChannels, logger)) {
        if (logSkip && logger) logger->error("Tensor order for layer {} is invalid, skipping this layer", name);
        return std::nullopt;
    }
    Layer layer{*info, NNDataViewer(*info, output.data, logger)};
    layer.height = info->getHeight();
    layer.width = info->getWidth();
    layer.channels = info->getChannels();
    if (!layer.viewer.build()) throw std::runtime_error(fmt::format("Failed to build NNDataViewer for layer {}", name));
    return layer;
}

void requireChannels(const Layer& layer, const std::string& name, std::int32_t needed, std::int32_t classes) {
    // Extra channels are accepted; only too few are refused. With 80 classes a cell reads 4 + 1 +
    // 80 = 85 channels.
    if (layer.channels < needed) {
        throw std::runtime_error(fmt::format(
            "Layer {} has {} channels but its cells are read as 4 box values, a score and {} class scores ({} channels). "
            "Check the coordinates and classes options.",
            name, layer.channels, classes, needed));
    }
}

// The survivors must already be final, because detections, masks and keypoints are made from this
// one vector in turn.
void finish(const NNData& output, std::vector<DetectionCandidate>& survivors, ImgDetections& detections,
            DetectionParserProperties& properties, InputSize size, const Logger& logger) {
    const auto& names = properties.parser.classNames;
    if (names && !names->empty()) {
        for (auto& candidate : survivors) {
            // The negative test has to come before the cast, which would turn -1 into a huge
            // index. With 80 names the labels 0 to 79 pass. A bad label throws before a detection
            // has been added.
            if (candidate.label < 0 || static_cast<std::size_t>(candidate.label) >= names->size()) {
                throw std::runtime_error(fmt::format("Label {} has no name: classNames holds {} names", candidate.label,
                                                     names->size()));
            }
            candidate.labelName = (*names)[static_cast<std::size_t>(candidate.label)];
        }
    }
    // Must precede the two optional passes: keypointDecode writes into the detections that this
    // call appends.
    createImgDetections(survivors, detections, static_cast<std::uint32_t>(size.width),
                        static_cast<std::uint32_t>(size.height));
    if (properties.parser.decodeSegmentation) {
        if (logger) logger->trace("Segmentation decoding.");
        segmentationDecode(output, survivors, detections, properties, logger);
    }
    if (properties.parser.decodeKeypoints) {
        if (logger) logger->trace("Keypoints decoding.");
        keypointDecode(output, survivors, detections, properties, logger);
    }
}

}  // namespace tavk::utilities::DetectionParserUtils::frame
