/*
 * Generates a grid of anchors and decodes palm predictions against it into rotated boxes.
 * Prediction i belongs to anchor i, so the order in which anchors are generated is part of the
 * contract with the model. Decoding filters by score, derives a rotation from two keypoints,
 * builds a rotated square in pixels and removes overlaps. The surviving boxes are returned
 * relative to the input scale, with matching scores and angles in degrees.
 */
#include "tavk/beta/utilities/MediaPipeUtils.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "beta/utilities/DecoderArithmetic.hpp"
#include "tavk/beta/utilities/DetectionUtils.hpp"

namespace tavk::beta::utilities::MediaPipeUtils {

namespace {

// Scales are spaced evenly from minScale to maxScale. The hand tracker's four layers get about
// 0.148, 0.349, 0.549 and 0.75. A single layer takes the midpoint, since the general formula would
// divide by n - 1 = 0.
double layerScale(const SSDAnchorOptions& options, std::size_t layer) {
    const std::size_t n = options.strides.size();
    if (n == 1) return (options.minScale + options.maxScale) * 0.5;
    return options.minScale + (options.maxScale - options.minScale) * static_cast<double>(layer) / static_cast<double>(n - 1);
}

struct Point {
    double x;
    double y;
};

}  // namespace

std::vector<Anchor> generateAnchors(const SSDAnchorOptions& options) {
    std::vector<Anchor> anchors;
    const std::size_t n = options.strides.size();
    std::size_t layer = 0;
    while (layer < n) {
        std::vector<std::pair<double, double>> shapes;  // (scale, aspect ratio)
        std::size_t last = layer;
        // Neighbouring layers with the same stride share one grid and pool their shapes. Strides
        // 8, 16, 16, 16 therefore form two groups, and equal strides that are not adjacent would
        // stay apart.
        while (last < n && options.strides[last] == options.strides[layer]) {
            const double scale = layerScale(options, last);
            // The very first layer can use three preset shapes instead; the configured ratios and
            // the interpolated shape are then skipped.
            if (last == 0 && options.reduceBoxesInLowestLayer) {
                shapes.emplace_back(0.1, 1.0);
                shapes.emplace_back(scale, 2.0);
                shapes.emplace_back(scale, 0.5);
            } else {
                for (const double ratio : options.aspectRatios) shapes.emplace_back(scale, ratio);
                if (options.interpolatedScaleAspectRatio > 0.0) {
                    // The extra shape uses the geometric mean of this scale and the next one. The
                    // last layer has no successor and uses 1.0, so 0.75 gives about 0.866.
                    const double next = last == n - 1 ? 1.0 : layerScale(options, last + 1);
                    shapes.emplace_back(std::sqrt(scale * next), options.interpolatedScaleAspectRatio);
                }
            }
            ++last;
        }
        const double stride = options.strides[layer];
        // Rounding up keeps a partly covered cell at the edge: size 100 with stride 16 gives 7
        // cells.
        const auto rows = static_cast<std::int64_t>(std::ceil(options.inputSizeHeight / stride));
        const auto columns = static_cast<std::int64_t>(std::ceil(options.inputSizeWidth / stride));
        for (std::int64_t y = 0; y < rows; ++y) {
            for (std::int64_t x = 0; x < columns; ++x) {
                // Shapes vary fastest, then columns, then rows. Reordering these loops would pair
                // predictions with the wrong anchors.
                for (const auto& [scale, ratio] : shapes) {
                    const double cx = (static_cast<double>(x) + options.anchorOffsetX) / static_cast<double>(columns);
                    const double cy = (static_cast<double>(y) + options.anchorOffsetY) / static_cast<double>(rows);
                    if (options.fixedAnchorSize) {
                        // With a fixed size the shapes only decide how many anchors each cell
                        // gets. Unit width and height leave the decoded offsets unscaled.
                        anchors.push_back({cx, cy, 1.0, 1.0});
                    } else {
                        // The ratio is width over height, and the area stays at scale squared
                        // whatever the ratio.
                        anchors.push_back({cx, cy, scale * std::sqrt(ratio), scale / std::sqrt(ratio)});
                    }
                }
            }
        }
        layer = last;
    }
    return anchors;
}

// For a 192 x 192 input this yields 24 * 24 * 2 + 12 * 12 * 6 = 2016 anchors: each layer adds one
// configured and one interpolated shape per cell.
std::vector<Anchor> generateHandtrackerAnchors(std::int32_t inputWidth, std::int32_t inputHeight) {
    SSDAnchorOptions options;
    options.numLayers = 4;
    options.minScale = 0.1484375;
    options.maxScale = 0.75;
    options.inputSizeHeight = inputHeight;
    options.inputSizeWidth = inputWidth;
    options.anchorOffsetX = 0.5;
    options.anchorOffsetY = 0.5;
    options.strides = {8, 16, 16, 16};
    options.aspectRatios = {1.0};
    options.reduceBoxesInLowestLayer = false;
    options.interpolatedScaleAspectRatio = 1.0;
    options.fixedAnchorSize = true;
    return generateAnchors(options);
}

PalmDetections computeMediaPipePalmDetections(std::span<const float> boxes, std::span<const float> scores,
                                              const std::vector<Anchor>& anchors, float confidenceThreshold,
                                              float iouThreshold, std::int32_t maxDetections, std::int32_t scale) {
    PalmDetections result;
    std::vector<std::size_t> candidates;
    std::vector<float> probabilities(scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i) {
        probabilities[i] = 1.0f / (std::exp(-scores[i]) + 1.0f);
        // Indices are stored rather than values because they also locate the box and the anchor.
        if (probabilities[i] > confidenceThreshold) candidates.push_back(i);
    }
    if (candidates.empty()) return result;
    // The number of anchors follows from the input size, so a mismatch with the scores usually
    // points to a wrong scale.
    if (boxes.size() / 18 != scores.size() || anchors.size() != scores.size()) {
        throw std::runtime_error(
            "Wrong parser scale set. Please use setScale method to set different scale according to model dimensions "
            "(e.g. 128).");
    }

    const double s = scale;
    std::vector<std::array<double, 4>> rotated;  // centre x, centre y, width, height in pixels
    std::vector<std::array<double, 4>> upright;  // left, top, width, height in pixels
    std::vector<double> angles;
    std::vector<float> kept;
    for (const std::size_t i : candidates) {
        // Plain names: clang 14 cannot capture structured bindings in a lambda.
        const double ax = anchors[i][0], ay = anchors[i][1], aw = anchors[i][2], ah = anchors[i][3];
        const float* r = boxes.data() + 18 * i;
        // Raw offsets are in input pixels. Dividing by the scale makes them relative, and adding
        // the anchor centre places them in the image.
        const auto mapX = [&](std::size_t k) { return static_cast<double>(r[k]) * aw / s + ax; };
        const auto mapY = [&](std::size_t k) { return static_cast<double>(r[k]) * ah / s + ay; };
        // The anchor centre is taken off again because a size has no position: raw 48 at scale 192
        // with a unit anchor gives 0.25.
        const double width = mapX(2) - ax;
        const double height = mapY(3) - ay;
        const double left = mapX(0) - width / 2;
        const double top = mapY(1) - height / 2;
        const Point kp0{mapX(4), mapY(5)};
        const Point kp2{mapX(8), mapY(9)};
        if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(left) || !std::isfinite(top) ||
            !std::isfinite(kp0.x) || !std::isfinite(kp0.y) || !std::isfinite(kp2.x) || !std::isfinite(kp2.y)) {
            // Non-finite boxes are counted for the caller, while boxes with a negative size are
            // dropped without being counted.
            ++result.invalidBoxes;
            continue;
        }
        if (width < 0 || height < 0) continue;

        constexpr double pi = std::numbers::pi;
        // The angle runs from kp0 to kp2, with y negated because image rows grow downwards. If kp2
        // is straight above kp0, atan2 gives pi / 2 and the rotation is 0.
        double rotation = pi / 2 - std::atan2(-(kp2.y - kp0.y), kp2.x - kp0.x);
        // Wraps the angle into [-pi, pi): 3 * pi / 2 becomes -pi / 2.
        rotation = rotation - 2 * pi * std::floor((rotation + pi) / (2 * pi));
        // The longer side is used for both directions, so the region is a square in pixels.
        const double side = std::max(height * s, width * s);
        const double cx = (width * 0.5 + left) * s;
        const double cy = (height * 0.5 + top) * s;
        const double a = std::sin(rotation) * 0.5 * side;
        const double b = std::cos(rotation) * 0.5 * side;
        // At rotation 0, p0 is the bottom left corner and p1 the top left. p2 and p3 are their
        // mirror images through the centre, that is top right and bottom right.
        const Point p0{cx - a - b, cy + b - a};
        const Point p1{cx + a - b, cy - b - a};
        const Point p2{2 * cx - p0.x, 2 * cy - p0.y};
        const Point p3{2 * cx - p1.x, 2 * cy - p1.y};
        // Whole pixels, saturated: the corners of a wild regression stay defined.
        std::array<Point, 4> corners;
        const std::array<Point, 4> exact{p0, p1, p2, p3};
        for (std::size_t k = 0; k < 4; ++k) {
            corners[k] = {static_cast<double>(decoding::truncateToInt64(exact[k].x)),
                          static_cast<double>(decoding::truncateToInt64(exact[k].y))};
        }
        const auto& [q0, q1, q2, q3] = corners;
        // Angle and width both follow the edge from q0 to q3, and the height follows q0 to q1.
        // They come from the truncated corners, so width and height can differ slightly.
        const double angle = std::atan2(q3.y - q0.y, q3.x - q0.x) * 180.0 / pi;
        const double centreX = (q0.x + q1.x + q2.x + q3.x) * 0.25;
        const double centreY = (q0.y + q1.y + q2.y + q3.y) * 0.25;
        const double w = std::sqrt((q3.x - q0.x) * (q3.x - q0.x) + (q3.y - q0.y) * (q3.y - q0.y));
        const double h = std::sqrt((q0.x - q1.x) * (q0.x - q1.x) + (q0.y - q1.y) * (q0.y - q1.y));
        // These four lists must grow together, because the suppression step returns indices that
        // are used on all but the upright list.
        rotated.push_back({centreX, centreY, w, h});
        upright.push_back({centreX - w / 2, centreY - h / 2, w, h});
        angles.push_back(angle);
        kept.push_back(probabilities[i]);
    }

    // Overlap is judged on unrotated boxes with the same centre and size, so the angle plays no
    // part in suppression.
    const auto survivors =
        DetectionUtils::nmsBoxes(upright, kept, confidenceThreshold, iouThreshold, maxDetections, 1.0f);
    const float side = static_cast<float>(scale);
    for (const auto index : survivors) {
        const auto& box = rotated[static_cast<std::size_t>(index)];
        result.boxes.push_back({decoding::clampUnit(static_cast<float>(box[0]) / side),
                                decoding::clampUnit(static_cast<float>(box[1]) / side),
                                decoding::clampUnit(static_cast<float>(box[2]) / side),
                                decoding::clampUnit(static_cast<float>(box[3]) / side)});
        result.scores.push_back(kept[static_cast<std::size_t>(index)]);
        result.angles.push_back(static_cast<float>(decoding::roundHalfEven(angles[static_cast<std::size_t>(index)])));
    }
    return result;
}

}  // namespace tavk::beta::utilities::MediaPipeUtils
