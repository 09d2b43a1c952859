/*
 * Turns raw model output into keypoints normalised to [0, 1] and packs them into a message. One
 * decoder rescales a flat list of coordinates, while the two heatmap decoders take the peak cell
 * of each channel as the position and its value as the score. Each checks its input against the
 * expected shape before reading any element. The message builder then drops keypoints below the
 * threshold and renumbers the edges to match what is left. The functions share no state, so their
 * arguments alone determine the result.
 */
#include "tavk/beta/utilities/KeypointsUtils.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "nn/TensorExtent.hpp"

namespace tavk::beta::utilities::KeypointsUtils {

namespace {

// [0, 1]; NaN passes through so that callers can see it.
float clampUnit(float v) {
    // NaN fails both comparisons and so reaches the last return, while infinities end at 1 or 0.
    if (v > 1.0f) return 1.0f;
    if (v < 0.0f) return 0.0f;
    return v;
}

// Index of the first maximum among count values read by `at`; the first NaN wins outright.
template <class At>
std::uint64_t argMax(std::uint64_t count, At at) {
    std::uint64_t best = 0;
    // The first value is read before the loop, so count must be at least 1; both heatmap decoders
    // reject empty maps beforehand.
    float bestValue = at(0);
    for (std::uint64_t i = 1; i < count; ++i) {
        // Without this stop a second NaN would replace the first one, because the test below
        // accepts a NaN at any position.
        if (std::isnan(bestValue)) break;
        const float v = at(i);
        // The strict comparison keeps the earliest of equal peaks: 3, 7, 7 gives index 1.
        if (std::isnan(v) || v > bestValue) {
            best = i;
            bestValue = v;
        }
    }
    return best;
}

// False for NaN, since both comparisons fail. A NaN score that clampUnit let through is therefore
// caught when the message is built.
bool inUnit(float v) {
    return v >= 0.0f && v <= 1.0f;
}

}  // namespace

// The vector is taken by value, so it can be rescaled in place and moved into the result without a
// second buffer.
KeypointCoordinates computeKeypoints(std::vector<float> values, std::int64_t numKeypoints, float scaleFactor) {
    if (numKeypoints <= 0) throw std::runtime_error("Number of keypoints must be greater than 0.");
    const auto n = static_cast<std::uint64_t>(numKeypoints);
    const std::uint64_t dimension = values.size() / n;
    if (dimension != 2 && dimension != 3) {
        throw std::runtime_error(fmt::format("Expected 2 or 3 coordinates per keypoint, got {}.", dimension));
    }
    // The division above truncates, so leftovers show up only here: 7 values for 3 keypoints give
    // dimension 2, but 3 * 2 is 6 and the call throws.
    if (values.size() != n * dimension) {
        throw std::runtime_error(
            fmt::format("Cannot reshape {} keypoint values into shape ({}, {}).", values.size(), n, dimension));
    }
    // With a scale factor of 256, a coordinate of 128 becomes 0.5 and one of 300 becomes 1.17,
    // which is clamped to 1.
    for (float& v : values) v = clampUnit(v / scaleFactor);
    return {std::move(values), static_cast<std::int64_t>(dimension)};
}

HrnetKeypoints computeHrnetKeypoints(const std::vector<float>& values, const std::vector<std::uint64_t>& shape) {
    std::vector<std::uint64_t> dims = shape;
    // A batch axis of 1 is optional, so (1, 17, 64, 48) and (17, 64, 48) decode alike. One leading
    // 1 is dropped at most, so a single keypoint has to come as (1, 1, h, w).
    if (!dims.empty() && dims.front() == 1) dims.erase(dims.begin());
    if (dims.size() != 3) throw std::runtime_error(fmt::format("Expected 3D output tensor, got {}D.", dims.size()));
    const std::uint64_t k = dims[0], h = dims[1], w = dims[2];
    // Saturating products keep a huge shape from wrapping round to a small count that happens to
    // equal values.size().
    const std::uint64_t cells = nn::saturatingMultiply(h, w);
    if (k == 0 || cells == 0) {
        throw std::runtime_error(fmt::format("Expected non-empty heatmaps, got shape ({}, {}, {}).", k, h, w));
    }
    if (nn::saturatingMultiply(k, cells) != values.size()) {
        throw std::runtime_error(
            fmt::format("Cannot interpret {} heatmap values as shape ({}, {}, {}).", values.size(), k, h, w));
    }
    HrnetKeypoints result;
    result.dimension = 2;
    result.coordinates.reserve(2 * k);
    result.scores.reserve(k);
    for (std::uint64_t c = 0; c < k; ++c) {
        // Channels come first here, so each keypoint owns one contiguous block of h * w values.
        const float* map = values.data() + c * cells;
        const std::uint64_t i = argMax(cells, [&](std::uint64_t j) { return map[j]; });
        // The flat index is row * w + column. With w = 48 and h = 64, index 100 is column 4 of row
        // 2, giving x = 4/48 and y = 2/64. This is the cell's top left corner, not its centre, so
        // the result stays below 1.
        result.coordinates.push_back(static_cast<float>(i % w) / static_cast<float>(w));
        result.coordinates.push_back(static_cast<float>(i / w) / static_cast<float>(h));
        result.scores.push_back(clampUnit(map[i]));
    }
    return result;
}

// Same peak search as computeHrnetKeypoints, but for channels-last data and with positions at cell
// centres. Zero keypoints with an empty value list is accepted and gives an empty result.
SuperAnimalKeypoints computeSuperAnimalKeypoints(const std::vector<float>& values, const std::vector<std::uint64_t>& shape,
                                                 float inputSize) {
    if (shape.size() != 4) {
        throw std::runtime_error(fmt::format(
            "Expected a 4D heatmaps tensor of shape (batch, height, width, numKeypoints), got {}D.", shape.size()));
    }
    const std::uint64_t batch = shape[0], h = shape[1], w = shape[2], k = shape[3];
    if (batch != 1) {
        throw std::runtime_error(fmt::format("Expected a heatmaps tensor with batch size 1, got batch size {}.", batch));
    }
    const std::uint64_t cells = nn::saturatingMultiply(h, w);
    if (cells == 0) {
        throw std::runtime_error(fmt::format("Expected non-empty heatmaps, got shape ({}, {}, {}, {}).", batch, h, w, k));
    }
    if (nn::saturatingMultiply(cells, k) != values.size()) {
        throw std::runtime_error(fmt::format("Cannot interpret {} heatmap values as shape ({}, {}, {}, {}).",
                                             values.size(), batch, h, w, k));
    }
    SuperAnimalKeypoints result;
    result.dimension = 2;
    result.coordinates.reserve(2 * k);
    result.scores.reserve(k);
    const double side = static_cast<double>(inputSize);
    const double cellWidth = side / static_cast<double>(w);
    const double cellHeight = side / static_cast<double>(h);
    for (std::uint64_t c = 0; c < k; ++c) {
        // The keypoint axis varies fastest, so channel c of cell j sits at j * k + c and one map
        // is read with a stride of k.
        const std::uint64_t cell = argMax(cells, [&](std::uint64_t j) { return values[j * k + c]; });
        const double row = static_cast<double>(cell / w);
        const double column = static_cast<double>(cell % w);
        // Half a cell is added to reach the centre. With side 256 and w = 64 a cell is 4 wide, so
        // column 10 gives (40 + 2) / 256 = 0.164.
        result.coordinates.push_back(static_cast<float>((column * cellWidth + cellWidth * 0.5) / side));
        result.coordinates.push_back(static_cast<float>((row * cellHeight + cellHeight * 0.5) / side));
        // Clamped: an FP16 or quantised peak of 1.0001 is a full score, not a reason to stop.
        result.scores.push_back(clampUnit(values[cell * k + c]));
    }
    return result;
}

// All scores and the threshold are validated before the first keypoint is built, so a bad score
// throws even if its keypoint would have been filtered out.
std::shared_ptr<Keypoints> createKeypointsMessage(const KeypointCoordinates& keypoints,
                                                  const std::optional<std::vector<float>>& scores,
                                                  const std::optional<float>& confidenceThreshold,
                                                  const std::vector<std::string>& labelNames,
                                                  const std::vector<KeypointEdge>& edges) {
    const auto d = keypoints.dimension;
    const std::size_t values = keypoints.coordinates.size();
    // Dimension 0 counts as no keypoints, which avoids a division by zero and lets a default-like
    // empty result through.
    const std::size_t count = d == 0 ? 0 : values / static_cast<std::size_t>(d);
    if (count != 0) {
        if (d != 2 && d != 3) {
            throw std::runtime_error(fmt::format("All keypoints should be of dimension 2 or 3, got dimension {}.", d));
        }
        if (values != count * static_cast<std::size_t>(d)) {
            throw std::runtime_error(fmt::format(
                "Keypoints should be of shape (N,2 or 3) got ({} values, {} coordinates per keypoint).", values, d));
        }
    }
    if (scores) {
        if (scores->size() != count) {
            throw std::runtime_error(fmt::format(
                "Keypoints and scores should have the same length. Got {} keypoints and {} scores.", count, scores->size()));
        }
        for (const float s : *scores) {
            if (!inUnit(s)) throw std::runtime_error("Scores should only contain values between 0 and 1.");
        }
    }
    if (confidenceThreshold && !inUnit(*confidenceThreshold)) {
        throw std::runtime_error(fmt::format(
            "The confidence_threshold should be between 0 and 1, got confidence_threshold {}.", *confidenceThreshold));
    }

    std::vector<Keypoint> kept;
    kept.reserve(count);
    // Maps an original index to its position after filtering. If keypoint 1 of 0 to 3 is dropped,
    // 2 maps to 1 and 3 to 2, so edge {2, 3} becomes {1, 2}.
    std::unordered_map<std::uint32_t, std::uint32_t> renumbered;
    renumbered.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A score equal to the threshold is kept. Without scores the threshold has no effect.
        if (scores && confidenceThreshold && *confidenceThreshold > (*scores)[i]) continue;
        Keypoint k;
        const float* c = keypoints.coordinates.data() + i * static_cast<std::size_t>(d);
        k.imageCoordinates = Point3f{c[0], c[1], d == 3 ? c[2] : 0.0f};
        // -1 lies outside the valid score range, so it marks a keypoint that came without a score.
        k.confidence = scores ? (*scores)[i] : -1.0f;
        if (!labelNames.empty()) {
            if (i >= labelNames.size()) {
                throw std::runtime_error(fmt::format("Label names should cover all keypoints. Got {} label names and {} keypoints.",
                                                     labelNames.size(), count));
            }
            // Names are looked up by the original index, so dropping a keypoint does not shift the
            // names of those after it.
            k.labelName = labelNames[i];
        }
        renumbered.emplace(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(kept.size()));
        kept.push_back(std::move(k));
    }

    auto message = std::make_shared<Keypoints>();
    message->keypointsList.keypoints = std::move(kept);
    if (!edges.empty()) {
        std::vector<KeypointEdge> mapped;
        mapped.reserve(edges.size());
        for (const auto& edge : edges) {
            const auto a = renumbered.find(edge[0]);
            const auto b = renumbered.find(edge[1]);
            if (a == renumbered.end() || b == renumbered.end()) {
                // An edge naming an index that was never a keypoint is an error, not a drop.
                if (edge[0] >= count || edge[1] >= count) throw std::invalid_argument("Edge index out of range.");
                // Both ends exist in the input but at least one was filtered out, so the edge goes
                // with it.
                continue;
            }
            mapped.push_back({a->second, b->second});
        }
        message->keypointsList.setEdges(std::move(mapped));
    }
    return message;
}

}  // namespace tavk::beta::utilities::KeypointsUtils
