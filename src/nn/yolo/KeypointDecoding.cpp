// Pose keypoints of YOLO survivors, read at the grid cell that produced each one.
#include <spdlog/logger.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "nn/yolo/YoloFrame.hpp"

namespace tavk::utilities::DetectionParserUtils {

// Fills in the keypoints of detections that already exist: survivors[i] belongs to
// detections.detections[i], so createImgDetections must have run first, on an empty list and with
// the survivors in this same order. Problems with the layers' shape or readers are logged and end
// the call before the first keypoint is stored, while a missing nKeypoints or a wrong layer count
// throws.
void keypointDecode(const NNData& output, std::vector<DetectionCandidate>& survivors, ImgDetections& detections,
                    DetectionParserProperties properties, const Logger& logger) {
    const auto& options = properties.parser;
    if (!options.nKeypoints) throw std::runtime_error("Number of keypoints not set in properties.parser.nKeypoints.");
    const std::int32_t count = *options.nKeypoints;
    const auto [width, height] = output.transformation ? output.transformation->getSize() : std::pair<std::uint64_t, std::uint64_t>{0, 0};

    // Grid width of each detection layer, as stored (cells are numbered row × width + column).
    std::vector<std::int64_t> gridWidths;
    // A survivor's layerIndex indexes gridWidths, so the names must resolve here with the same
    // options and pattern as in frame::detectionLayers. A skipped entry would shift the later
    // widths, which is why a null info ends the call instead of moving on.
    for (const auto& name : resolveLayerNames(output, options.outputNamesToUse, "_yolo")) {
        const auto info = output.getTensorInfo(name);
        if (!info) {
            if (logger) logger->error("Tensor info for layer {} is null. Skipping keypoints decoding.", name);
            return;
        }
        gridWidths.push_back(info->getWidth());
    }

    // Keypoint layers are paired with detection layers purely by position in the sorted name
    // lists. The empty name list makes the search cover the layers of the output itself, whatever
    // outputNamesToUse holds.
    const auto keypointLayers = resolveLayerNames(output, {}, "kpt_output");
    if (keypointLayers.size() != options.strides.size()) {
        throw std::runtime_error(fmt::format(
            "Number of strides does not match number of keypoints output layers.  Strides size: {}, keypoints output "
            "layers size: {}.",
            options.strides.size(), keypointLayers.size()));
    }
    std::map<std::int32_t, NNDataViewer> readers;
    for (std::size_t k = 0; k < keypointLayers.size(); ++k) {
        // This is a copy because isTensorOrderValid may rewrite its order. The viewer has to be
        // made from it after that check, or it would read with the unrepaired order.
        auto info = *output.getTensorInfo(keypointLayers[k]);
        // Three channels per keypoint: 17 keypoints need a channel dimension of exactly 51.
        if (!isTensorOrderValid(info, static_cast<std::uint32_t>(3 * count), logger)) {
            if (logger) {
                logger->error(
                    "Keypoint output layer has channel dimension size {} but expected size is 3 * number of keypoints "
                    "({}) because each keypoint has x, y, and confidence values. Skipping keypoints decoding.",
                    info.dims.size() >= 3 ? info.getChannels() : 0, count);
            }
            return;
        }
        NNDataViewer viewer(info, output.data, logger);
        if (!viewer.build()) {
            if (logger) {
                logger->error("Failed to build NNDataViewer for keypoints layer {}. Skipping keypoints decoding.",
                              keypointLayers[k]);
            }
            return;
        }
        readers.emplace(static_cast<std::int32_t>(k), std::move(viewer));
    }

    // Every survivor's cell must lie inside its keypoint layer before any keypoint is stored.
    std::vector<std::pair<std::int32_t, std::int32_t>> cells;
    for (const auto& survivor : survivors) {
        const auto& viewer = readers.at(survivor.layerIndex);
        // The cell number uses the detection layer's width because row and column were counted on
        // that grid. The keypoint layer may arrange the same cells differently, so only the flat
        // number is carried over.
        const std::int64_t cell = static_cast<std::int64_t>(survivor.row) * gridWidths.at(static_cast<std::size_t>(survivor.layerIndex)) + survivor.column;
        const std::int64_t available = static_cast<std::int64_t>(viewer.height()) * viewer.width();
        if (cell < 0 || cell >= available) {
            if (logger) {
                logger->error(
                    "Keypoint layer {} holds {} cells but cell {} (row {}, column {}) was asked for. Skipping keypoints "
                    "decoding.",
                    keypointLayers[static_cast<std::size_t>(survivor.layerIndex)], available, cell, survivor.row,
                    survivor.column);
            }
            return;
        }
        // Splits the flat number by the keypoint layer's own width. Row 2, column 5 on a grid 80
        // wide is cell 165; in a keypoint layer of 1 × 6400 that becomes row 0, column 165. The
        // range check above also guarantees that the width is not zero here.
        cells.emplace_back(static_cast<std::int32_t>(cell / viewer.width()), static_cast<std::int32_t>(cell % viewer.width()));
    }

    // Names are used only when there is exactly one for each keypoint; with any other number
    // labelName stays unset.
    const bool named = options.keypointLabelNames.size() == static_cast<std::size_t>(count);
    const auto fw = static_cast<float>(width);
    const auto fh = static_cast<float>(height);
    for (std::size_t i = 0; i < survivors.size(); ++i) {
        const auto& viewer = readers.at(survivors[i].layerIndex);
        const auto [row, column] = cells[i];
        std::vector<Keypoint> keypoints;
        // The lower bound of 0 keeps a negative count from turning into a huge unsigned size.
        keypoints.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (std::int32_t j = 0; j < count; ++j) {
            // Keypoint j occupies channels 3j to 3j + 2, so keypoint 2 is read from channels 6, 7
            // and 8.
            const float x = viewer.get(3 * j, row, column);
            const float y = viewer.get(3 * j + 1, row, column);
            const float logit = viewer.get(3 * j + 2, row, column);
            Keypoint keypoint;
            // Input pixels become fractions of the input size: x = 320 on a width of 640 gives
            // 0.5. Points outside the input are moved to its edge, and z is fixed at 0.
            keypoint.imageCoordinates = Point3f(std::clamp(x / fw, 0.0f, 1.0f), std::clamp(y / fh, 0.0f, 1.0f), 0.0f);
            // The sigmoid maps the raw value into 0 to 1; a logit of 0 gives 0.5.
            keypoint.confidence = 1.0f / (1.0f + std::exp(-logit));
            keypoint.label = 0;
            if (named) keypoint.labelName = options.keypointLabelNames[static_cast<std::size_t>(j)];
            keypoints.push_back(std::move(keypoint));
        }
        detections.detections.at(i).keypoints = KeypointsList(std::move(keypoints), options.keypointEdges);
    }
}

}  // namespace tavk::utilities::DetectionParserUtils
