#pragma once
// The steps every YOLO decoder shares: layer resolution, input size, one typed reader per
// layer, the best class of a cell, clamping into candidates and the finishing passes.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nn/NNDataViewer.hpp"
#include "tavk/nn/DetectionParserUtils.hpp"

namespace tavk::utilities::DetectionParserUtils::frame {

struct InputSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

/// Network input size from the NNData's transformation (0 × 0 without one); throws
/// `message` (formatted with width and height) unless both are positive.
InputSize inputSize(const NNData& output, const char* message);

/// The "_yolo" layers of the options; grid families also check them against the strides.
std::vector<std::string> detectionLayers(const NNData& output, const DetectionParserOptions& options, bool grid);

/// A layer ready to be read: its (possibly reordered) tensor information and reader.
struct Layer {
    TensorInfo info;
    NNDataViewer viewer;
    std::int32_t height = 0;
    std::int32_t width = 0;
    std::int32_t channels = 0;
};

/// Looks the layer up (throws "Tensor info for layer {} is null." + `nullSuffix`), checks and
/// repairs its order against expectedChannels (empty result after the skip log on failure) and
/// builds its reader (throws on failure).
std::optional<Layer> openLayer(const NNData& output, const std::string& name, std::uint32_t expectedChannels,
                               const Logger& logger, bool logSkip = true, const char* nullSuffix = ".");

/// Refuses a layer with fewer channels than a cell layout reads.
void requireChannels(const Layer& layer, const std::string& name, std::int32_t needed, std::int32_t classes);

/// The first class with the highest value above 0 among `classes` channels from `first`
/// (label 0 with value 0 when none exceeds 0).
inline std::pair<std::int32_t, float> bestClass(const NNDataViewer& viewer, std::int32_t first, std::int32_t classes,
                                                std::int32_t row, std::int32_t column) {
    std::int32_t label = 0;
    float best = 0.0f;
    for (std::int32_t k = 0; k < classes; ++k) {
        const float value = viewer.get(first + k, row, column);
        if (value > best) {
            best = value;
            label = k;
        }
    }
    return {label, best};
}

/// Clamps the box into the input and appends it; false (nothing appended) when it is empty.
inline bool appendClamped(std::vector<DetectionCandidate>& candidates, float xmin, float ymin, float xmax, float ymax,
                          float score, std::int32_t label, std::int32_t layer, std::int32_t row, std::int32_t column,
                          InputSize size, float clamped[4]) {
    const auto clampX = [&](float x) { return std::max(std::min(x, static_cast<float>(size.width)), 0.0f); };
    const auto clampY = [&](float y) { return std::max(std::min(y, static_cast<float>(size.height)), 0.0f); };
    clamped[0] = clampX(xmin);
    clamped[1] = clampY(ymin);
    clamped[2] = clampX(xmax);
    clamped[3] = clampY(ymax);
    if (clamped[0] >= clamped[2] || clamped[1] >= clamped[3]) return false;
    candidates.push_back({clamped[0], clamped[1], clamped[2], clamped[3], score, label, layer, row, column, std::nullopt});
    return true;
}

/// Label names, detections, then instance masks and keypoints when the options ask.
void finish(const NNData& output, std::vector<DetectionCandidate>& survivors, ImgDetections& detections,
            DetectionParserProperties& properties, InputSize size, const Logger& logger);

}  // namespace tavk::utilities::DetectionParserUtils::frame
