/*
 * Turns a text probability map into rotated text boxes with scores, and offers the box geometry,
 * the scoring and the summation as separate calls. The parser thresholds and dilates the map,
 * traces contours, keeps the largest ones, fits a rectangle to each, and scores that rectangle by
 * the mean probability inside it. The public wrappers and the parser share the same internal
 * helpers; they differ in that a rectangle whose corners cannot be ordered throws in the wrapper
 * but is logged and skipped in the parser. Summation follows one fixed splitting scheme, so float
 * rounding depends on the map's size and not on where a box lies.
 */
#include "tavk/beta/utilities/PPTextUtils.hpp"

#include <fmt/format.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "beta/utilities/IndexSelection.hpp"
#include "beta/utilities/ShapeText.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::beta::utilities::PPTextUtils {

namespace {

// Prefix shared by the exception and the log warning; the reason returned by orderBox is appended
// to it.
constexpr const char* ORDER = "Corners must be ordered by top-left, top-right, bottom-right, bottom-left. ";

// The box, or the reason its corners cannot be ordered.
const char* orderBox(const std::vector<std::array<int, 2>>& contour, OrderedBox& box) {
    // Sorting the four corners by x puts the left pair first and the right pair last; within each
    // pair the smaller y is the top, since y grows downwards. Corners (10,10), (10,20), (50,10),
    // (50,20) give centre (30,15), width 40, height 10 and angle 0.
    std::vector<cv::Point> points;
    points.reserve(contour.size());
    for (const auto& p : contour) points.emplace_back(p[0], p[1]);
    cv::Point2f corners[4];
    cv::minAreaRect(points).points(corners);
    std::stable_sort(corners, corners + 4, [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
    const auto& [tl, bl] = corners[1].y > corners[0].y ? std::pair(corners[0], corners[1]) : std::pair(corners[1], corners[0]);
    const auto& [tr, br] = corners[3].y > corners[2].y ? std::pair(corners[2], corners[3]) : std::pair(corners[3], corners[2]);
    // Equal coordinates are refused too, so an accepted box has its left corners strictly left of
    // its right ones and its top corners strictly above its bottom ones. The output box is
    // untouched until all four tests pass.
    if (tl.x >= tr.x) return "Got top-right corner before top-left.";
    if (tl.y >= bl.y) return "Got bottom-left corner before top-left.";
    if (tr.y >= br.y) return "Got bottom-right corner before top-right.";
    if (bl.x >= br.x) return "Got bottom-left corner before bottom-right.";
    box.topLeft = {tl.x, tl.y};
    box.topRight = {tr.x, tr.y};
    box.bottomRight = {br.x, br.y};
    box.bottomLeft = {bl.x, bl.y};
    box.centerX = (((tr.x + tl.x) + br.x) + bl.x) * 0.25f;
    box.centerY = (((tl.y + tr.y) + br.y) + bl.y) * 0.25f;
    // Width is the length of the top edge and height that of the right edge, measured along the
    // tilted sides and not as axis-aligned extents.
    box.width = std::sqrt((tl.y - tr.y) * (tl.y - tr.y) + (tl.x - tr.x) * (tl.x - tr.x));
    box.height = std::sqrt((tr.y - br.y) * (tr.y - br.y) + (tr.x - br.x) * (tr.x - br.x));
    // Radians to degrees. With y pointing down, a top edge that falls to the right gives a
    // positive angle: from (0,0) to (10,10) is 45.
    box.angle = std::atan2(tr.y - tl.y, tr.x - tl.x) * 57.29578f;
    return nullptr;
}

// NumPy's pairwise summation of n values at start.. of a sequence that is exactly zero wherever
// `touches(begin, end)` is false: such ranges are skipped, which changes no partial sum, so a box
// costs about its own area rather than the whole map.
template <class Value, class Touches>
float pairwise(const Value& value, std::size_t start, std::size_t n, const Touches& touches) {
    // The test comes before any value is read, and the split below depends on n alone, so skipping
    // a range leaves the other additions in the same order.
    if (!touches(start, start + n)) return 0.0f;
    if (n < 8) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < n; ++i) sum += value(start + i);
        return sum;
    }
    if (n <= 128) {
        // Eight running sums take every eighth value and are then joined in a fixed tree. Changing
        // the grouping would change the rounding of the float result.
        float s[8];
        for (std::size_t k = 0; k < 8; ++k) s[k] = value(start + k);
        std::size_t i = 8;
        for (; i + 8 <= n; i += 8) {
            for (std::size_t k = 0; k < 8; ++k) s[k] += value(start + i + k);
        }
        float sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
        for (; i < n; ++i) sum += value(start + i);
        return sum;
    }
    // The first part is a multiple of 8 close to half: n = 200 splits into 96 and 104, both short
    // enough for the eight-sum loop.
    const std::size_t m = 8 * (n / 16);
    const float first = pairwise(value, start, m, touches);
    return first + pairwise(value, start + m, n - m, touches);
}

// Mean probability inside the quadrilateral shrunk by two pixels. Only the rows the polygon
// covers are rasterised and summed, unless the map holds a value that stays non-zero when
// multiplied by 0 (NaN, infinity); then every cell takes part as in the plain formula.
double boxScore(const cv::Mat& map, bool nonFinite, Corner tl, Corner tr, Corner br, Corner bl) {
    const int height = map.rows, width = map.cols;
    // Corners move two pixels inwards and are then cut to integers towards zero, so a top-left of
    // (10.7, 5.2) becomes (12, 7).
    cv::Point quad[4] = {{static_cast<int>(tl[0] + 2), static_cast<int>(tl[1] + 2)},
                         {static_cast<int>(tr[0] - 2), static_cast<int>(tr[1] + 2)},
                         {static_cast<int>(br[0] - 2), static_cast<int>(br[1] - 2)},
                         {static_cast<int>(bl[0] + 2), static_cast<int>(bl[1] - 2)}};
    // These limits cover the whole map and stay that way when it holds a non-finite value.
    int top = 0, bottom = height, left = 0, right = width;
    if (!nonFinite) {
        int minY = quad[0].y, maxY = quad[0].y, minX = quad[0].x, maxX = quad[0].x;
        for (const auto& p : quad) {
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        }
        // The end is exclusive, hence the +1. Rows 7 to 20 of a 100-row map give top 7 and bottom
        // 21. Clamping bottom against top keeps the row count from going negative when the polygon
        // lies outside the map; the mask is then empty.
        top = std::clamp(minY, 0, height);
        bottom = std::clamp(maxY + 1, top, height);
        left = std::clamp(minX, 0, width);
        right = std::clamp(maxX + 1, left, width);
    }
    cv::Mat mask = cv::Mat::zeros(bottom - top, width, CV_8UC1);
    if (!mask.empty()) {
        // The mask starts at row top, so the polygon is shifted up by the same amount before it is
        // filled.
        for (auto& p : quad) p.y -= top;
        const cv::Point* polygon = quad;
        const int corners = 4;
        cv::fillPoly(mask, &polygon, &corners, 1, cv::Scalar(1), cv::LINE_8, 0);
    }
    // Flat cell indexes of the mask's first row and of the row after its last. The product below
    // takes whole-map indexes and must subtract first to reach the mask.
    const std::size_t first = static_cast<std::size_t>(top) * width;
    const std::size_t last = static_cast<std::size_t>(bottom) * width;
    const float* p = map.ptr<float>(0);
    const std::uint8_t* m = mask.empty() ? nullptr : mask.ptr<std::uint8_t>(0);
    const auto product = [&](std::size_t i) {
        return i >= first && i < last ? static_cast<float>(m[i - first]) * p[i] : 0.0f;
    };
    // Whether [begin, end) meets the polygon's bounding box (rows top..bottom, columns left..right).
    const auto w = static_cast<std::size_t>(width);
    // For width 10 and columns 3 to 5, the range 7 to 13 misses the box in row 0 but reaches
    // column 3 in row 1, so it counts as touching. The early return also covers a zero width,
    // before the division by it.
    const auto touches = [&](std::size_t begin, std::size_t end) {
        begin = std::max(begin, first);
        end = std::min(end, last);
        if (begin >= end || left >= right) return false;
        const std::size_t r0 = begin / w, r1 = (end - 1) / w;
        if (r1 > r0 + 1) return true;  // holds a whole row
        for (const std::size_t r : {r0, r1}) {
            if (std::max(begin, r * w + left) < std::min(end, r * w + right)) return true;
        }
        return false;
    };
    // The sum runs over the whole map's index range, not just the mask's, so that the split points
    // are those of the full map.
    const float sum = pairwise(product, 0, static_cast<std::size_t>(height) * width, touches);
    const auto count = mask.empty() ? 0 : cv::countNonZero(mask);
    // The small constant prevents division by zero: with no cell covered the score is 0 / 0.00001
    // = 0.
    return static_cast<double>(sum) / (static_cast<double>(count) + 1e-5);
}

}  // namespace

// Runs the same summation with a test that is true for every range, so nothing is skipped and the
// values need not contain zeros.
float pairwiseSum(const float* values, std::size_t count) {
    return pairwise([values](std::size_t i) { return values[i]; }, 0, count, [](std::size_t, std::size_t) { return true; });
}

OrderedBox computeOrderedBox(const std::vector<std::array<int, 2>>& contour) {
    OrderedBox box;
    if (const char* fault = orderBox(contour, box)) throw std::runtime_error(std::string(ORDER) + fault);
    return box;
}

// The corners are in map pixels, row-major with the given width. The map is wrapped without
// copying, and the const_cast is there because cv::Mat takes a mutable pointer; the data is only
// read. Each call scans the map for non-finite values, which the parser does once for all its
// boxes.
double computeBoxScore(std::span<const float> map, std::uint32_t height, std::uint32_t width, Corner topLeft,
                       Corner topRight, Corner bottomRight, Corner bottomLeft) {
    if (map.size() != static_cast<std::size_t>(height) * width) {
        throw std::runtime_error(fmt::format("A {} x {} map needs {} values, got {}.", height, width,
                                             static_cast<std::size_t>(height) * width, map.size()));
    }
    const cv::Mat view(static_cast<int>(height), static_cast<int>(width), CV_32FC1, const_cast<float*>(map.data()));
    const bool nonFinite = !std::all_of(map.begin(), map.end(), [](float v) { return std::isfinite(v); });
    return boxScore(view, nonFinite, topLeft, topRight, bottomRight, bottomLeft);
}

PPTextDetections parsePaddleDetectionOutputs(const std::vector<float>& values, const std::vector<std::uint64_t>& shape,
                                             float maskThreshold, float confidenceThreshold, int maxDetections) {
    if (shape.size() != 4) {
        throw std::runtime_error(fmt::format(
            "Predictions should be 4D array of shape (1, 1, H, W) or (1, H, W, 1), got {}.", shapeText(shape)));
    }
    if (shape[0] != 1 || (shape[1] != 1 && shape[3] != 1)) {
        throw std::runtime_error(
            fmt::format("Predictions should be either (1, 1, H, W) or (1, H, W, 1), got {}.", shapeText(shape)));
    }
    // When the second dimension is 1 it is taken as the channel, even if the last one is 1 as
    // well: (1, 1, 5, 1) means 5 rows and 1 column. With a single channel both layouts have the
    // same memory order.
    const std::uint64_t h = shape[1] == 1 ? shape[2] : shape[1];
    const std::uint64_t w = shape[1] == 1 ? shape[3] : shape[2];
    // Checked by division so that a huge shape cannot wrap into the value count.
    const bool fits = (h == 0 || w == 0) ? values.empty() : values.size() % w == 0 && values.size() / w == h;
    // The upper limits are needed because cv::Mat holds its dimensions as int.
    if (!fits || h > static_cast<std::uint64_t>(INT32_MAX) || w > static_cast<std::uint64_t>(INT32_MAX)) {
        throw std::runtime_error(fmt::format("Cannot interpret {} prediction values as a probability map of shape {}.",
                                             values.size(), shapeText(shape)));
    }
    PPTextDetections result;
    if (values.empty()) return result;
    const int height = static_cast<int>(h), width = static_cast<int>(w);
    const cv::Mat map(height, width, CV_32FC1, const_cast<float*>(values.data()));

    cv::Mat bitmap;
    cv::compare(map, maskThreshold, bitmap, cv::CMP_GT);  // NaN compares false
    // Each hot pixel grows by one in every direction, which also joins regions separated by a
    // narrow gap.
    cv::dilate(bitmap, bitmap, cv::Mat::ones(3, 3, CV_8UC1), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());
    std::vector<std::vector<cv::Point>> traced;
    // RETR_LIST returns outlines of holes as well as outer outlines, without hierarchy, so both
    // are candidates.
    cv::findContours(bitmap, traced, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    std::vector<std::vector<cv::Point>> contours;
    std::vector<double> areas;
    for (auto& contour : traced) {
        const double area = cv::contourArea(contour);
        // The area is measured through pixel centres. A lone hot pixel dilates to 3 x 3 with area
        // 4 and is dropped; a 2 x 2 block dilates to 4 x 4 with area 9 and stays.
        if (area > 8.0) {
            areas.push_back(area);
            contours.push_back(std::move(contour));
        }
    }
    std::vector<std::int64_t> chosen(contours.size());
    std::iota(chosen.begin(), chosen.end(), 0);
    const auto n = static_cast<std::int64_t>(contours.size());
    // A negative limit counts from the end: -2 with 5 contours gives kth = 3 and keeps 3. With -6
    // kth is -1 and the call throws. Areas are negated so that the largest become the smallest
    // values for the partition.
    if (maxDetections < n) {
        std::vector<double> negated(areas.size());
        std::transform(areas.begin(), areas.end(), negated.begin(), [](double a) { return -a; });
        const std::int64_t kth = maxDetections < 0 ? maxDetections + n : maxDetections;
        if (kth < 0 || kth >= n) throw std::runtime_error(fmt::format("kth(={}) out of bounds ({}).", maxDetections, n));
        detail::argpartition(negated.data(), chosen.data(), n, kth);
        chosen.resize(static_cast<std::size_t>(maxDetections < 0 ? std::max<std::int64_t>(n + maxDetections, 0) : maxDetections));
    }

    const bool nonFinite = !std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
    auto& log = Logging::getInstance().logger;
    for (const auto index : chosen) {
        std::vector<std::array<int, 2>> points;
        points.reserve(contours[index].size());
        for (const auto& p : contours[index]) points.push_back({p.x, p.y});
        OrderedBox box;
        // A degenerate rectangle says nothing about the other regions: skip it, keep them.
        if (const char* fault = orderBox(points, box)) {
            log.warn("Text region {} skipped: {}{}", index, ORDER, fault);
            continue;
        }
        // The shorter side must reach 8 map pixels; this cheap test runs before the costly
        // scoring.
        if ((box.width <= box.height ? box.width : box.height) < 8.0f) continue;
        const double score = boxScore(map, nonFinite, box.topLeft, box.topRight, box.bottomRight, box.bottomLeft);
        if (static_cast<double>(confidenceThreshold) > score) continue;
        constexpr double root2 = 1.4142135623730951;
        // Sides are enlarged by the square root of 2, then everything is divided by the map size:
        // a width of 100 on a 640-wide map becomes about 0.221.
        result.boxes.push_back({std::clamp(box.centerX / static_cast<float>(w), 0.0f, 1.0f),
                                std::clamp(box.centerY / static_cast<float>(h), 0.0f, 1.0f),
                                std::clamp(static_cast<float>(box.width * root2) / static_cast<float>(w), 0.0f, 1.0f),
                                std::clamp(static_cast<float>(box.height * root2) / static_cast<float>(h), 0.0f, 1.0f)});
        // Rounds to whole degrees; under the default rounding mode halves go to the even side, so
        // 12.5 becomes 12. Boxes, angles and scores are pushed together and share one index.
        result.angles.push_back(std::nearbyint(box.angle));
        result.scores.push_back(static_cast<float>(score));
    }
    return result;
}

}  // namespace tavk::beta::utilities::PPTextUtils
