#pragma once
// Head reading shared by the keypoint and SuperAnimal parsers: scale factor, keypoint count,
// score threshold, label names and skeleton edges. Each setting is written as soon as it passes
// its checks, so a later failure leaves the earlier ones applied.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/properties/ParserProperties.hpp"
#include "tavk/serialization/JsonInteger.hpp"

namespace tavk::parser {

/// The present, non-null value of `key` in an object, else null.
inline const nlohmann::json* metadataValue(const nlohmann::json& metadata, const char* key) {
    if (!metadata.is_object()) return nullptr;
    const auto it = metadata.find(key);
    return it == metadata.end() || it->is_null() ? nullptr : &*it;
}

/// "score_threshold" (to `setThreshold`, which applies the parser's range check),
/// "keypoint_labels" and "skeleton_edges" of a head's metadata.
template <class Properties, class SetThreshold>
void applyKeypointNaming(Properties& properties, const nlohmann::json& metadata, SetThreshold&& setThreshold) {
    if (const auto* threshold = metadataValue(metadata, "score_threshold")) {
        if (!threshold->is_number()) throw std::runtime_error("score_threshold must be a number.");
        setThreshold(threshold->get<float>());
    }
    if (const auto* labels = metadataValue(metadata, "keypoint_labels")) {
        if (!labels->is_array()) throw std::runtime_error("keypoint_labels must be a list.");
        std::vector<std::string> names;
        for (const auto& label : *labels) {
            if (!label.is_string()) throw std::runtime_error("All keypoint labels must be strings.");
            names.push_back(label.get<std::string>());
        }
        properties.labelNames = std::move(names);
    }
    if (const auto* edges = metadataValue(metadata, "skeleton_edges")) {
        if (!edges->is_array()) throw std::runtime_error("skeleton_edges must be a list.");
        std::vector<beta::KeypointEdge> pairs;
        for (const auto& edge : *edges) {
            if (!edge.is_array() || edge.size() != 2) {
                throw std::runtime_error("All skeleton edges must be pairs of keypoint indices.");
            }
            beta::KeypointEdge pair{};
            for (std::size_t k = 0; k < 2; ++k) {
                const auto& index = edge[k];
                // An index past 32 bits would wrap into another keypoint's.
                const bool fits = index.is_number_integer() && !::tavk::utility::serialization::integerRefusal<std::uint32_t>(
                                                                   index, ::tavk::utility::serialization::Fraction::refused);
                if (!fits) throw std::runtime_error("All skeleton edge indices must be non-negative integers.");
                pair[k] = index.get<std::uint32_t>();
            }
            pairs.push_back(pair);
        }
        if (!pairs.empty()) properties.edges = std::move(pairs);
    }
}

/// `setThreshold` receives "score_threshold" and applies the parser's own range check.
template <class Properties, class SetThreshold>
void applyKeypointHead(Properties& properties, const nn_archive::v1::Head& head, const std::string& className,
                       SetThreshold&& setThreshold) {
    properties.outputLayerName = singleOutputLayer(head, className);
    const auto& metadata = head.metadata.metadataJson;

    if (const auto* scale = metadataValue(metadata, "scale_factor")) {
        if (!scale->is_number()) throw std::runtime_error("scale_factor must be a number.");
        const auto value = scale->get<float>();
        if (!(value > 0.0f)) throw std::runtime_error("Scale factor must be greater than 0.");
        properties.scaleFactor = value;
    }
    if (head.metadata.nKeypoints) {
        if (*head.metadata.nKeypoints < 1) throw std::runtime_error("Number of keypoints must be greater than 0.");
        properties.nKeypoints = *head.metadata.nKeypoints;
    }
    applyKeypointNaming(properties, metadata, std::forward<SetThreshold>(setThreshold));
}

}  // namespace tavk::parser
