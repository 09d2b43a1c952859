/*
 * Decodes the boxes, class logits and optional masks of a query-based detector into ranked
 * detections and, with masks, one label image. Shapes and value counts are checked first because
 * everything after them reads by raw offset. Each query gets its best class score, queries are
 * sorted by score, and the survivors are stored in that order. Scores, labels, boxes and the
 * instance numbers painted into the label image share one index, so a query must be dropped before
 * anything about it is stored.
 */
#include "tavk/beta/utilities/RFDETRUtils.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

#include "beta/utilities/DecoderArithmetic.hpp"
#include "tavk/beta/utilities/IndexOrdering.hpp"
#include "tavk/beta/utilities/MaskUtils.hpp"

namespace tavk::beta::utilities::RFDETRUtils {

namespace {

// The label image has one byte per pixel: 0 to 254 name an instance and 255 means no instance,
// which leaves room for 255 instances.
constexpr std::size_t maskLabels = 255;

// Removes every dimension of size 1, not just the batch: (1, 300, 4) becomes (300, 4), but with a
// single query (1, 1, 4) becomes (4). The callers accept that shorter form when n is 1.
std::vector<std::uint64_t> squeezed(const std::vector<std::uint64_t>& shape) {
    std::vector<std::uint64_t> kept;
    for (const auto dimension : shape)
        if (dimension != 1) kept.push_back(dimension);
    return kept;
}

std::uint64_t product(const std::vector<std::uint64_t>& shape) {
    std::uint64_t count = 1;
    for (const auto dimension : shape) count *= dimension;
    return count;
}

// A record whose values do not fill its shape would be read past its end.
void requireFilled(const ClassificationUtils::ShapedTensorData& tensor, const char* what) {
    if (tensor.values.size() != product(tensor.shape)) {
        throw std::runtime_error(fmt::format("RFDETRParser: the {} tensor holds {} values, its shape ({}) needs {}.", what,
                                             tensor.values.size(), fmt::join(tensor.shape, ", "), product(tensor.shape)));
    }
}

// A query that passed all tests, with its original index so that its mask can still be found after
// sorting.
struct Kept {
    std::size_t query;
    std::array<float, 4> corners;  // x1, y1, x2, y2, clamped
    std::array<float, 4> box;      // as the network gave it
};

}  // namespace

RfDetrDetections computeRfDetrDetections(const ClassificationUtils::ShapedTensorData& boxes,
                                         const ClassificationUtils::ShapedTensorData& logits,
                                         const std::optional<ClassificationUtils::ShapedTensorData>& masks,
                                         float confidenceThreshold, std::int32_t maxDetections,
                                         const std::vector<std::string>& labelNames, float maskConfidence,
                                         const std::optional<std::pair<std::uint32_t, std::uint32_t>>& inputSize) {
    if (maxDetections <= 0) throw std::runtime_error("Max detections must be greater than 0.");
    if (logits.shape.size() != 3 || logits.shape[0] != 1 || logits.shape[2] < 1) {
        throw std::runtime_error(fmt::format("RFDETRParser: expected the logits tensor to have shape (1, N, C), got shape ({}).",
                                             fmt::join(logits.shape, ", ")));
    }
    const std::uint64_t n = logits.shape[1];
    const std::uint64_t classes = logits.shape[2];
    const auto boxShape = squeezed(boxes.shape);
    const bool boxesFit = (boxShape.size() == 2 && boxShape[0] == n && boxShape[1] == 4) ||
                          (n == 1 && boxShape.size() == 1 && boxShape[0] == 4);
    if (!boxesFit) {
        throw std::runtime_error(fmt::format("RFDETRParser: expected the boxes tensor to squeeze to shape ({}, 4), got shape ({}).",
                                             n, fmt::join(boxes.shape, ", ")));
    }
    std::uint64_t maskHeight = 0;
    std::uint64_t maskWidth = 0;
    if (masks) {
        const auto maskShape = squeezed(masks->shape);
        const bool masksFit = (maskShape.size() == 3 && maskShape[0] == n) || (n == 1 && maskShape.size() == 2);
        if (!masksFit) {
            throw std::runtime_error(fmt::format(
                "RFDETRParser: expected the masks tensor to squeeze to shape ({}, maskHeight, maskWidth), got shape ({}).", n,
                fmt::join(masks->shape, ", ")));
        }
        // Height and width are the last two dimensions whether or not the query dimension was
        // squeezed away.
        maskHeight = maskShape[maskShape.size() - 2];
        maskWidth = maskShape[maskShape.size() - 1];
    }
    requireFilled(logits, "logits");
    requireFilled(boxes, "boxes");
    if (masks) requireFilled(*masks, "masks");

    std::vector<float> scores(n);
    std::vector<std::uint32_t> labels(n);
    // Takes the highest class probability per query. On a tie the lower class index stays, because
    // the comparison is strict. A NaN becomes the best value and ends the loop, and the threshold
    // test later rejects that query.
    for (std::uint64_t q = 0; q < n; ++q) {
        const float* row = logits.values.data() + q * classes;
        float best = MaskUtils::sigmoid(row[0]);
        std::uint32_t label = 0;
        for (std::uint64_t c = 0; c < classes && !std::isnan(best); ++c) {
            const float p = MaskUtils::sigmoid(row[c]);
            if (std::isnan(p) || p > best) {
                best = p;
                label = static_cast<std::uint32_t>(c);
            }
        }
        scores[q] = best;
        labels[q] = label;
    }
    auto order = MLSDUtils::argsortAscending(scores);
    std::reverse(order.begin(), order.end());

    RfDetrDetections result;
    // The limit applies to the ranked queries before threshold and box tests, so rejected ones are
    // not replaced by lower-ranked queries.
    std::size_t limit = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(maxDetections));
    if (masks) {
        // Counts what the byte-sized labels cannot hold, before the limit is cut: 300 queries
        // above the threshold leave 45 dropped. Box validity is not looked at here.
        const auto above = static_cast<std::size_t>(std::count_if(
            order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit),
            [&](std::int64_t q) { return scores[static_cast<std::size_t>(q)] > confidenceThreshold; }));
        result.droppedInstances = above > maskLabels ? above - maskLabels : 0;
        limit = std::min(limit, maskLabels);
    }

    std::vector<Kept> kept;
    for (std::size_t k = 0; k < limit; ++k) {
        const auto q = static_cast<std::size_t>(order[k]);
        // The negated form also rejects a NaN score; a score equal to the threshold is left out.
        if (!(scores[q] > confidenceThreshold)) continue;
        const float* b = boxes.values.data() + 4 * q;
        const std::array<float, 4> box{b[0], b[1], b[2], b[3]};
        // From centre and size to corners: (0.5, 0.5, 0.2, 0.4) gives (0.4, 0.3, 0.6, 0.7).
        const std::array<float, 4> corners{
            decoding::clampUnit(box[0] - box[2] * 0.5f), decoding::clampUnit(box[1] - box[3] * 0.5f),
            decoding::clampUnit(box[0] + box[2] * 0.5f), decoding::clampUnit(box[1] + box[3] * 0.5f)};
        // One bad query must not cost the message: NaN or inverted boxes are left out.
        if (!(corners[2] >= corners[0]) || !(corners[3] >= corners[1])) {
            ++result.invalidBoxes;
            continue;
        }
        kept.push_back({q, corners, box});
        result.scores.push_back(scores[q]);
        result.labels.push_back(labels[q]);
    }

    if (masks) {
        // The size pair is width first, then height, while the mask helper below takes height
        // first.
        if (!inputSize) throw std::runtime_error("RFDETRParser segmentation mode requires model input shape.");
        result.maskWidth = inputSize->first;
        result.maskHeight = inputSize->second;
        result.mask.assign(result.maskWidth * result.maskHeight, 255);
        const std::uint64_t cells = maskHeight * maskWidth;
        for (std::size_t j = 0; j < kept.size(); ++j) {
            // Masks lie one after another in query order, so the offset uses the original query
            // index and not the rank j.
            const std::span<const float> logitsOfQuery(masks->values.data() + kept[j].query * cells, cells);
            // The helper receives the box before clamping, unlike the reported boxes.
            const auto binary = MaskUtils::processSingleMaskRfdetr(logitsOfQuery, maskHeight, maskWidth, maskConfidence,
                                                                   kept[j].box, result.maskHeight, result.maskWidth);
            for (std::size_t pixel = 0; pixel < binary.size(); ++pixel) {
                // Queries are painted from the highest score down and a taken pixel is not
                // overwritten, so the better detection wins an overlap. The cast holds because at
                // most 255 queries are kept, making 254 the largest j.
                if (binary[pixel] != 0 && result.mask[pixel] == 255) result.mask[pixel] = static_cast<std::uint8_t>(j);
            }
        }
    }

    for (const auto& detection : kept) {
        const auto& [x1, y1, x2, y2] = detection.corners;
        // Centre and size are rebuilt from the clamped corners, so they can differ from the
        // network's: x from 0.7 to 1.0 gives centre 0.85 and width 0.3.
        result.boxes.push_back({(x1 + x2) * 0.5f, (y1 + y2) * 0.5f, x2 - x1, y2 - y1});
    }
    if (!labelNames.empty()) {
        for (const auto label : result.labels) {
            // A label past the end of the name list gets a made-up name, such as class_7. With an
            // empty list no names are produced at all.
            result.labelNames.push_back(label < labelNames.size() ? labelNames[label] : fmt::format("class_{}", label));
        }
    }
    return result;
}

}  // namespace tavk::beta::utilities::RFDETRUtils
