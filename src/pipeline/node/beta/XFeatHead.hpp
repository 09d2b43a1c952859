#pragma once
// What the XFeat mono and stereo parsers share: reading their head and archive, checking their
// record before a run, and detecting one frame.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/XFeatUtils.hpp"
#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::parser {

using beta::InputSize;

/// "original_size" or "input_size" of a head's metadata as (width, height); nothing when the key
/// is absent or null. Throws unless it is two positive integral numbers that fit 32 bits.
std::optional<InputSize> xfeatSizeValue(const nlohmann::json& metadata, const char* key);

/// Throws "Input image size must be greater than 0." for a zero width or height.
void checkXFeatInputSize(std::uint32_t width, std::uint32_t height);
/// Throws "Original image size must be greater than 0." for a zero width or height.
void checkXFeatOriginalSize(std::uint32_t width, std::uint32_t height);

/// Applies an XFeat head of the parser `className` to its record and initial configuration. A
/// failing step leaves the earlier ones applied.
template <class Properties, class Config>
void applyXFeatHead(const nn_archive::v1::Head& head, const std::string& className, Properties& properties, Config& config) {
    checkHeadParser(head, className);
    const std::size_t count = head.outputs ? head.outputs->size() : 0;
    if (count != 3) throw std::runtime_error(fmt::format("Only three output layers supported for XFeat, got {} layers.", count));
    for (const auto& name : *head.outputs) {
        if (name.find("feats") != std::string::npos) {
            properties.outputLayerFeats = name;
        } else if (name.find("keypoints") != std::string::npos) {
            properties.outputLayerKeypoints = name;
        } else if (name.find("heatmaps") != std::string::npos) {
            properties.outputLayerHeatmaps = name;
        }
    }
    const auto& metadata = head.metadata.metadataJson;
    if (const auto size = xfeatSizeValue(metadata, "original_size")) {
        checkXFeatOriginalSize(size->first, size->second);
        properties.originalSize = *size;
    }
    if (const auto size = xfeatSizeValue(metadata, "input_size")) {
        checkXFeatInputSize(size->first, size->second);
        properties.inputSize = *size;
    }
    if (const auto* limit = metadataValue(metadata, "max_keypoints")) {
        if (!limit->is_number_integer()) throw std::runtime_error("Maximum number of keypoints must be an int!");
        // Beyond 32 bits a limit would wrap into another one: saturate.
        const std::int64_t wide = limit->is_number_unsigned()
                                      ? static_cast<std::int64_t>(std::min<std::uint64_t>(limit->get<std::uint64_t>(), INT32_MAX))
                                      : std::clamp<std::int64_t>(limit->get<std::int64_t>(), INT32_MIN, INT32_MAX);
        config.setMaxKeypoints(static_cast<std::int32_t>(wide));
    }
}

/// Applies the one XFeat head of an archive, then the model input size unless the head names one.
template <class Properties, class Config>
void applyXFeatArchive(const NNArchiveVersionedConfig& archive, const std::string& className, Properties& properties,
                       Config& config) {
    const auto head = selectHead(archive, className);
    applyXFeatHead(head, className, properties, config);
    if (xfeatSizeValue(head.metadata.metadataJson, "input_size")) return;
    const auto [width, height] = extractInputSize(archive.getConfig<nn_archive::v1::Config>().model, className);
    checkXFeatInputSize(width, height);
    properties.inputSize = InputSize{width, height};
}

/// The record must name the three layers and both sizes before a run; returns (scaleX, scaleY).
template <class Properties>
std::pair<double, double> xfeatScales(const Properties& properties) {
    if (!properties.originalSize) throw std::runtime_error("Original image size must be specified!");
    if (properties.outputLayerFeats.empty()) throw std::runtime_error("Output layer containing features must be specified!");
    if (properties.outputLayerKeypoints.empty()) throw std::runtime_error("Output layer containing keypoints must be specified!");
    if (properties.outputLayerHeatmaps.empty()) throw std::runtime_error("Output layer containing heatmaps must be specified!");
    // A zero size (a record filled by hand) would scale every keypoint to infinity or NaN.
    checkXFeatInputSize(properties.inputSize.first, properties.inputSize.second);
    checkXFeatOriginalSize(properties.originalSize->first, properties.originalSize->second);
    return {static_cast<double>(properties.originalSize->first) / properties.inputSize.first,
            static_cast<double>(properties.originalSize->second) / properties.inputSize.second};
}

/// The keypoints of one network output; nothing when none was kept (no candidate, or every
/// candidate scored 0 or below), since such a frame can neither match nor serve as reference.
template <class Properties>
std::optional<beta::utilities::XFeatUtils::XFeatResult> detectXFeat(const NNData& data, const Properties& properties,
                                                                   std::pair<double, double> scales, std::int32_t maxKeypoints) {
    namespace xu = beta::utilities::XFeatUtils;
    const auto tensors =
        xu::extractXFeatTensors(data, properties.outputLayerFeats, properties.outputLayerKeypoints, properties.outputLayerHeatmaps);
    auto result = xu::detectAndCompute(tensors.feats, tensors.keypoints, tensors.heatmaps, scales.first, scales.second,
                                       properties.inputSize.first, properties.inputSize.second, maxKeypoints);
    if (result && result->keypoints.empty()) result.reset();
    return result;
}

}  // namespace tavk::parser
