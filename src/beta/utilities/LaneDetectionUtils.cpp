/*
 * Decodes a row-wise lane classification tensor into one list of normalised points per lane, then
 * wraps those lists as clusters. For each row and lane, a softmax-weighted mean over the grid
 * cells gives a fractional column, and 0 records that no lane crosses the row. A second pass
 * discards lanes with too few located rows and converts the rest with the row anchors and input
 * size. The position of a list in the result is the lane number, and it later becomes the cluster
 * label.
 */
#include "tavk/beta/utilities/LaneDetectionUtils.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "nn/TensorExtent.hpp"

namespace tavk::beta::utilities::LaneDetectionUtils {

std::vector<std::vector<Point2f>> decodeUfld(const std::vector<float>& values, const std::vector<std::uint64_t>& shape,
                                             const std::vector<std::int64_t>& rowAnchors, std::int64_t gridingNum,
                                             std::int64_t clsNumPerLane, std::uint32_t inputWidth,
                                             std::uint32_t inputHeight) {
    // At least two cells are needed because the column scale further down divides by g - 1.
    if (gridingNum <= 1) throw std::runtime_error("Griding number must be greater than 1.");
    if (clsNumPerLane < 1) throw std::runtime_error("Number of points per lane must be greater than 0.");
    if (inputWidth == 0 || inputHeight == 0) throw std::runtime_error("Input size must be greater than 0.");
    const auto g = static_cast<std::uint64_t>(gridingNum);
    const auto c = static_cast<std::uint64_t>(clsNumPerLane);
    // The class axis has one entry more than there are cells. That extra entry, index g, stands
    // for no lane in the row.
    if (shape.size() != 4 || shape[0] < 1 || shape[1] != g + 1 || shape[2] != c) {
        throw std::runtime_error(fmt::format(
            "Expected a 4D output tensor of shape (batch, gridingNum + 1, clsNumPerLane, numLanes) = (N, {}, {}, L), got "
            "shape ({}).",
            g + 1, c, fmt::join(shape, ", ")));
    }
    if (rowAnchors.size() < c) {
        throw std::runtime_error(fmt::format("Expected at least clsNumPerLane = {} row anchors, got {} row anchors.", c,
                                             rowAnchors.size()));
    }
    const std::uint64_t lanes = shape[3];
    // Only the first batch item is read, but a tensor shorter than it would be read past its end.
    const std::uint64_t needed = nn::saturatingMultiply(nn::saturatingMultiply(g + 1, c), lanes);
    if (values.size() < needed) {
        throw std::runtime_error(fmt::format("Expected at least {} values for an output tensor of shape ({}), got {}.",
                                             needed, fmt::join(shape, ", "), values.size()));
    }

    auto at = [&](std::uint64_t cell, std::uint64_t row, std::uint64_t lane) {
        return values[(cell * c + row) * lanes + lane];
    };
    std::vector<double> location(c * lanes, 0.0);
    std::vector<float> weights(g);
    for (std::uint64_t i = 0; i < c; ++i) {
        // Rows are stored in reverse, so location row 0 holds tensor row c - 1. The second pass
        // reads rowAnchors[c - 1 - k] to pair each location with its own anchor again.
        const std::uint64_t row = c - 1 - i;
        for (std::uint64_t lane = 0; lane < lanes; ++lane) {
            // The maximum is subtracted so that large logits do not overflow exp into inf / inf.
            float peak = -std::numeric_limits<float>::infinity();
            // The extra class is left out of the softmax, which only spreads weight over real
            // cells.
            for (std::uint64_t cell = 0; cell < g; ++cell) peak = std::max(peak, at(cell, row, lane));
            float sum = 0.0f;
            for (std::uint64_t cell = 0; cell < g; ++cell) {
                weights[cell] = std::exp(at(cell, row, lane) - peak);
                sum += weights[cell];
            }
            double loc = 0.0;
            for (std::uint64_t cell = 0; cell < g; ++cell) {
                // Cells count from 1, which leaves 0 free to mean no lane. Equal weight on cells 9
                // and 10 gives 0.5 * 10 + 0.5 * 11 = 10.5.
                loc += static_cast<double>(weights[cell] / sum) * static_cast<double>(cell + 1);
            }
            std::uint64_t best = 0;
            float bestValue = at(0, row, lane);
            // This search does include index g. On a tie the earlier entry wins, so a cell as
            // strong as the extra class keeps its location.
            for (std::uint64_t cell = 1; cell <= g; ++cell) {
                const float v = at(cell, row, lane);
                if (v > bestValue) {
                    best = cell;
                    bestValue = v;
                }
            }
            if (best == g) loc = 0.0;
            location[i * lanes + lane] = loc;
        }
    }

    std::vector<std::vector<Point2f>> result(lanes);
    const double width = static_cast<double>(inputWidth);
    const double height = static_cast<double>(inputHeight);
    const double columnScale = (width - 1.0) / static_cast<double>(g - 1);
    for (std::uint64_t lane = 0; lane < lanes; ++lane) {
        std::uint64_t detected = 0;
        for (std::uint64_t i = 0; i < c; ++i) detected += location[i * lanes + lane] != 0.0 ? 1 : 0;
        // A lane needs at least three located rows. A rejected lane stays as an empty list so that
        // later lanes keep their index.
        if (detected <= 2) continue;
        for (std::uint64_t k = 0; k < c; ++k) {
            const double loc = location[k * lanes + lane];
            // Written as a negation so that NaN is skipped along with 0.
            if (!(loc > 0.0)) continue;
            const double anchor = static_cast<double>(rowAnchors[c - 1 - k]);
            // With width 800 and 100 cells the scale is 799 / 99 = 8.07, so location 10.5 lands on
            // pixel 84 and is stored as (84 - 1) / 800 = 0.104.
            const double column = std::trunc(loc * columnScale);
            const double line = std::trunc((anchor / height) * height);
            result[lane].emplace_back(static_cast<float>((column - 1.0) / width), static_cast<float>((line - 1.0) / height));
        }
    }
    return result;
}

std::shared_ptr<Clusters> createClustersMessage(const std::vector<std::vector<Point2f>>& lanes) {
    auto message = std::make_shared<Clusters>();
    message->clusters.reserve(lanes.size());
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        Cluster cluster;
        // Empty lanes also become clusters, which keeps each label equal to its lane index.
        cluster.label = static_cast<std::int32_t>(i);
        cluster.points = lanes[i];
        message->clusters.push_back(std::move(cluster));
    }
    return message;
}

}  // namespace tavk::beta::utilities::LaneDetectionUtils
