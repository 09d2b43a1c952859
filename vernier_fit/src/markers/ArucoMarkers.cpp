/*
 * Finds ArUco markers in a grey image and returns their ids, centres and corrected corners. Each
 * marker is warped to an upright square image, where the position of its black border shows
 * whether the detected corners lie too far in or out. The corners are then scaled about the
 * marker's middle and mapped back to the input image. A correction that cannot be measured or
 * looks implausible leaves the detected corners as they were.
 */
#include "markers/ArucoMarkers.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/aruco/dictionary.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "features/detection/ArucoDictionary.hpp"
#include "features/detection/OpenCvCompat.hpp"

namespace vrnf {

namespace {

constexpr int canonicalPixelsPerCell = 16;

double meanOfSquare(const cv::Mat& image, int x, int y, int side) { return cv::mean(image(cv::Rect(x, y, side, side)))[0]; }

/// Parabola vertex near k through its two neighbours, or k itself.
double refinePeak(const std::vector<double>& g, int k) {
    // A peak at either end has only one neighbour, so no parabola can be fitted.
    if(k < 1 || k + 1 >= static_cast<int>(g.size())) return k;
    const double curvature = g[static_cast<std::size_t>(k - 1)] - 2.0 * g[static_cast<std::size_t>(k)] + g[static_cast<std::size_t>(k + 1)];
    if(std::abs(curvature) <= 1e-9) return k;
    // The vertex moves towards the larger neighbour: values 2, 6, 4 around k = 5 give a curvature
    // of -6 and 5 + (2 - 4) * 0.5 / -6 = 5.17.
    return k + (g[static_cast<std::size_t>(k - 1)] - g[static_cast<std::size_t>(k + 1)]) * 0.5 / curvature;
}

}  // namespace

// Returns the distance from the nominal outer edge to the middle of the black border, in cells;
// 0.5 means the corners fit. The middle is used because a border that looks evenly thicker or
// thinner shifts its two edges in opposite directions, which cancels out. The image should measure
// exactly (cellsPerSide + 2) * pixelsPerCell on each side, so that the cells line up again after
// every quarter turn.
std::optional<double> measureArucoBorder(const cv::Mat& canonical, int cellsPerSide, int pixelsPerCell) {
    const int a = pixelsPerCell;
    const int inset = a / 4;
    const int square = a - 2 * inset;
    const int b = cellsPerSide;
    const int first = a + inset;  // inner square of cell 0, after the one-cell margin
    const int stripHeight = 3 * a + a / 2;
    // Fewer than three cells leave no interior, and the percentile index below would have nothing
    // to point at.
    if(b < 3 || canonical.empty() || canonical.cols < (b + 2) * a || canonical.rows < (b + 2) * a) return std::nullopt;

    double black = 0.0;
    for(int i = 0; i < b; ++i) black += meanOfSquare(canonical, first + a * i, first, square);
    black /= b;
    std::vector<double> interior;
    for(int r = 1; r <= b - 2; ++r)
        for(int c = 1; c <= b - 2; ++c) interior.push_back(meanOfSquare(canonical, first + a * c, first + a * r, square));
    std::sort(interior.begin(), interior.end());
    // For 6 cells per side there are 16 interior means, and index 0.95 * 15 = 14.25 truncates to
    // 14, the second brightest. A single glaring cell therefore does not set the white level.
    const double white = interior[static_cast<std::size_t>(0.95 * static_cast<double>(interior.size() - 1))];
    const double threshold = (black + white) / 2.0;

    std::vector<double> measurements;
    // Each pass reads one side; turning into a fresh matrix leaves `canonical` as it is.
    cv::Mat view = canonical;
    for(int pass = 0; pass < 4; ++pass) {
        for(int i = 1; i <= b - 2; ++i) {
            // Only a white cell next to the border makes the inner edge visible; a black one
            // merges with it.
            if(meanOfSquare(view, first + a * i, first + a, square) < threshold) continue;
            cv::Mat column;
            // Averaging across the cell leaves one brightness profile running inward from the
            // margin. The blur then smooths along that profile only.
            cv::reduce(view(cv::Rect(first + a * i, 0, square, stripHeight)), column, 1, cv::REDUCE_AVG, CV_32F);
            cv::GaussianBlur(column, column, cv::Size(1, 5), 1.0, 1.0);
            const int n = column.rows;
            std::vector<double> g(static_cast<std::size_t>(n), 0.0);
            for(int k = 1; k + 1 < n; ++k) g[static_cast<std::size_t>(k)] = (column.at<float>(k + 1) - column.at<float>(k - 1)) / 2.0;
            const int split = a + a / 2;  // falling edge in the margin half, rising edge after it
            int fall = 0;
            for(int k = 1; k < split; ++k)
                if(g[static_cast<std::size_t>(k)] < g[static_cast<std::size_t>(fall)]) fall = k;
            int rise = split;
            for(int k = split + 1; k < n; ++k)
                if(g[static_cast<std::size_t>(k)] > g[static_cast<std::size_t>(rise)]) rise = k;
            const double middle = (refinePeak(g, fall) + refinePeak(g, rise)) / 2.0;
            // With 16 pixels per cell, edges at 15.5 and 31.5 have their middle at 23.5, and (23.5
            // - 15.5) / 16 = 0.5.
            measurements.push_back((middle - (a - 0.5)) / a);
        }
        if(pass == 3) break;
        cv::Mat turned;
        cv::rotate(view, turned, cv::ROTATE_90_CLOCKWISE);
        view = turned;
    }
    if(measurements.size() < 2) return std::nullopt;
    std::sort(measurements.begin(), measurements.end());
    // The median tolerates a few bad edges; for an even count it is the upper of the two middle
    // values.
    return measurements[measurements.size() / 2];
}

void refineArucoCorners(const cv::Mat& grey, std::vector<cv::Point2f>& corners, int cellsPerSide) {
    if(corners.size() != 4) return;
    const float a = canonicalPixelsPerCell;
    const float b = static_cast<float>(cellsPerSide);
    // Pixel centres lie on whole numbers, so a cell's edge is half a pixel before its first pixel.
    // For 6 cells the marker spans 15.5 to 111.5 in a 128 pixel image.
    const float low = a - 0.5f;
    const float high = a * b + a - 0.5f;
    const std::vector<cv::Point2f> targets{{low, low}, {high, low}, {high, high}, {low, high}};
    const cv::Mat h = cv::getPerspectiveTransform(corners, targets, cv::DECOMP_LU);
    if(h.empty() || !cv::checkRange(h)) return;
    const int side = canonicalPixelsPerCell * (cellsPerSide + 2);
    cv::Mat canonical;
    // Replicating the image edge keeps a marker near it from getting an artificial black margin,
    // which would hide the outer edge of the border.
    cv::warpPerspective(grey, canonical, h, cv::Size(side, side), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const auto border = measureArucoBorder(canonical, cellsPerSide, canonicalPixelsPerCell);
    if(!border) return;
    const double half = cellsPerSide / 2.0;
    // Compares the measured distance from marker centre to border middle with the nominal one. For
    // 6 cells and a border value of 0.4 this is (3 - 0.4) / (3 - 0.5) = 1.04, so the corners move
    // outward.
    const double scale = (half - *border) / (half - 0.5);
    // The negated test also rejects NaN.
    if(!(scale >= 0.98 && scale <= 1.15)) return;
    const float f = a * b / 2.0f + low;
    std::vector<cv::Point2f> moved;
    // With f = 63.5 and a scale of 1.04, the corner coordinate 15.5 moves to 63.5 - 48 * 1.04 =
    // 13.58.
    for(const auto& q : targets) moved.push_back((q - cv::Point2f(f, f)) * static_cast<float>(scale) + cv::Point2f(f, f));
    cv::Mat inverse;
    if(cv::invert(h, inverse, cv::DECOMP_LU) == 0) return;
    std::vector<cv::Point2f> mapped;
    cv::perspectiveTransform(moved, mapped, inverse);
    // All four points are checked before the assignment, so the corners change together or not at
    // all.
    for(const auto& p : mapped)
        if(!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    corners = mapped;
}

std::vector<MarkerDetection> detectArucoMarkers(const cv::Mat& grey, ArucoDictionary dictionary) {
    const cv::aruco::Dictionary table = getArucoDictionary(dictionary);
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    compat::detectArucoMarkers(grey, table, corners, ids);
    const int cellsPerSide = table.markerSize + 2;
    const std::size_t found = std::min(corners.size(), ids.size());
    // Sized beforehand so that each thread writes only the elements of its own markers and no lock
    // is needed.
    std::vector<cv::Point2d> centres(found);
    // Markers are corrected independently, on the threads the detection itself used; the
    // centre comes from OpenCV's corners, before the correction moves them.
    cv::parallel_for_(cv::Range(0, static_cast<int>(found)), [&](const cv::Range& range) {
        for(int m = range.start; m < range.end; ++m) {
            std::vector<cv::Point2f>& quad = corners[static_cast<std::size_t>(m)];
            if(quad.size() != 4) continue;
            const cv::Point2d p0 = quad[0], p1 = quad[1], p2 = quad[2], p3 = quad[3];
            const cv::Point2d d1 = p2 - p0;
            const cv::Point2d d2 = p3 - p1;
            const double w = d1.x * d2.y - d1.y * d2.x;
            cv::Point2d& centre = centres[static_cast<std::size_t>(m)];
            if(std::abs(w) < 1e-12) {
                centre = (p0 + p1 + p2 + p3) * 0.25;
            } else {
                const cv::Point2d e = p1 - p0;
                // The crossing of the diagonals stays the marker's centre under perspective,
                // unlike the corner average. For the square (0,0), (4,0), (4,4), (0,4) the factor
                // is 16 / 32 = 0.5, giving (2, 2).
                centre = p0 + d1 * ((e.x * d2.y - e.y * d2.x) / w);
            }
            refineArucoCorners(grey, quad, cellsPerSide);
        }
    });
    std::vector<MarkerDetection> detections;
    detections.reserve(found);
    for(std::size_t m = 0; m < found; ++m) {
        const std::vector<cv::Point2f>& quad = corners[m];
        // Matches the skip in the parallel loop, whose centre entry was left at the origin.
        if(quad.size() != 4) continue;
        MarkerDetection detection;
        detection.id = ids[m];
        detection.center = centres[m];
        detection.corners.reserve(quad.size());
        for(const auto& p : quad) detection.corners.emplace_back(p.x, p.y);
        detections.push_back(std::move(detection));
    }
    return detections;
}

}  // namespace vrnf
