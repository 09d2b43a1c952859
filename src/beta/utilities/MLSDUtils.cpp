/*
 * Builds line segments from a centre heat map and a displacement map, then packs them into a
 * message. The best heat entries select cells, and the displacements stored at each cell lead to
 * the two end points. Weak or short segments are dropped, and the rest are scaled by the input
 * size. The message step checks the confidences again and can drop further segments, so its output
 * may be shorter than its input.
 */
#include "tavk/beta/utilities/MLSDUtils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tavk/utility/Logging.hpp"

namespace tavk::beta::utilities::MLSDUtils {

MlsdLines computeMlsdLines(const std::vector<float>& tpMap, const std::vector<std::uint64_t>& tpMapShape,
                           const std::vector<float>& heat, int topK, float scoreThreshold, float distanceThreshold,
                           std::uint32_t inputWidth, std::uint32_t inputHeight) {
    if (tpMapShape.size() != 4) throw std::runtime_error("Invalid shape of the tpMap tensor. Should be 4D.");
    const auto [n, c, h, w] = std::array<std::uint64_t, 4>{tpMapShape[0], tpMapShape[1], tpMapShape[2], tpMapShape[3]};
    if (n < 1) throw std::runtime_error(fmt::format("Expected a tpMap tensor with at least one batch entry, got batch size {}.", n));
    if (c < 5) {
        throw std::runtime_error(fmt::format(
            "Expected a tpMap tensor with at least 5 channels (1 center + 4 displacement), got {} channels.", c));
    }
    // The product is formed so that a wrapping shape cannot pass as the value count.
    const bool sizeMatches = h != 0 && w != 0 && tpMap.size() % (h * w) == 0 && tpMap.size() / (h * w) % c == 0 &&
                             tpMap.size() / (h * w) / c == n;
    // An empty map with zero height or width is let through. It throws later only if the heat map
    // still yields a candidate.
    if (!sizeMatches && !(tpMap.empty() && (h == 0 || w == 0))) {
        throw std::runtime_error(
            fmt::format("Cannot interpret {} tpMap values as shape ({}, {}, {}, {}).", tpMap.size(), n, c, h, w));
    }
    if (inputWidth == 0 || inputHeight == 0) throw std::runtime_error("Input size must be greater than 0.");

    const auto candidates = topKIndicesByScore(heat, topK);
    MlsdLines result;
    const std::uint64_t plane = h * w;
    const float width2 = static_cast<float>(inputWidth);
    const float height2 = static_cast<float>(inputHeight);
    for (const auto index : candidates) {
        const auto i = static_cast<std::uint64_t>(index);
        // The guards on w avoid dividing by zero before the plane check below can report the
        // problem.
        const std::uint64_t row = w == 0 ? i : i / w;
        const std::uint64_t col = w == 0 ? 0 : i % w;
        // The heat map's size is not tied to the displacement map earlier on, so a larger one is
        // caught here, before tpMap is indexed.
        if (plane == 0 || row >= h) {
            throw std::runtime_error(fmt::format(
                "Heat map index {} maps to row {} outside the tpMap spatial shape ({}, {}).", i, row, h, w));
        }
        const std::uint64_t cell = row * w + col;
        // Channels 1 to 4 of the first batch entry hold start x, start y, end x and end y as
        // offsets from the cell. With w = 256, index 520 is row 2, column 8, so an offset of -3
        // puts the start at x = 5.
        const double startX = static_cast<double>(tpMap[plane + cell]) + static_cast<double>(col);
        const double startY = static_cast<double>(tpMap[2 * plane + cell]) + static_cast<double>(row);
        const double endX = static_cast<double>(tpMap[3 * plane + cell]) + static_cast<double>(col);
        const double endY = static_cast<double>(tpMap[4 * plane + cell]) + static_cast<double>(row);
        // The length is measured in map cells, before normalisation, so distanceThreshold is in
        // cells too.
        const double length = std::sqrt((startX - endX) * (startX - endX) + (startY - endY) * (startY - endY));
        const float score = heat[i];
        // The negated test also skips a candidate whose score or length is NaN.
        if (!(score > scoreThreshold && length > static_cast<double>(distanceThreshold))) continue;
        // The factor of 2 means a map half the input's size spans 0 to 1: x = 64 with an input
        // width of 512 gives 0.25. Nothing is clamped, so an end point may fall outside that
        // range.
        const auto normalise = [](double v, float size) { return static_cast<float>(v) * 2.0f / size; };
        result.lines.push_back({normalise(startX, width2), normalise(startY, height2), normalise(endX, width2),
                                normalise(endY, height2)});
        result.scores.push_back(score);
    }
    return result;
}

std::shared_ptr<Lines> createLinesMessage(const MlsdLines& lines) {
    if (lines.scores.size() != lines.lines.size()) {
        throw std::runtime_error(
            fmt::format("Scores should have same length as lines, got {} and {}.", lines.scores.size(), lines.lines.size()));
    }
    auto message = std::make_shared<Lines>();
    message->lines.reserve(lines.lines.size());
    auto& log = Logging::getInstance().logger;
    for (std::size_t i = 0; i < lines.lines.size(); ++i) {
        double score = lines.scores[i];
        // One wild score says nothing about the other segments: that segment goes, they stay.
        if (!(score >= -0.1 && score <= 1.1)) {
            log.warn("Line {} dropped: its confidence {} is not between 0 and 1.", i, score);
            continue;
        }
        // NaN was already dropped by the test above, so only numbers slightly out of range arrive
        // here: 1.05 becomes 1, whereas 1.3 is gone.
        if (score < 0.0 || score > 1.0) {
            score = std::min(std::max(score, 0.0), 1.0);
            log.info("Confidence value was clipped to [0, 1].");
        }
        const auto& segment = lines.lines[i];
        Line line;
        line.startPoint = Point2f(segment[0], segment[1]);
        line.endPoint = Point2f(segment[2], segment[3]);
        line.confidence = static_cast<float>(score);
        message->lines.push_back(line);
    }
    return message;
}

}  // namespace tavk::beta::utilities::MLSDUtils
