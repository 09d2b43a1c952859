/*
 * Searches a grey image for ring markers, running cheap tests before costly ones. Hole contours
 * from several adaptive thresholds become candidate circles, each is then checked along 72 rays on
 * a float copy of the image, and the survivors go to refineAndDecodeRing with the radii measured
 * on those rays. Duplicates are dropped twice: among circles before the ray test, where the larger
 * one stays, and among decoded markers at the end, where the better score stays. Positions and
 * radii are in pixels of the input image, and no state is kept between calls.
 */
#include "markers/RingDetector.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "markers/RadialProfile.hpp"
#include "markers/RingMarkerTable.hpp"

namespace vrnf {

namespace {

// One ray every 5 degrees. The ray index is also the key in RingEvidence::rayRadii, and half this
// count is the quorum in verifyRingCandidate.
constexpr int rayCount = 72;
constexpr double pi = 3.14159265358979323846;

std::vector<RingCandidate> findCandidates(const cv::Mat& grey, double minRadiusPx) {
    cv::Mat blurred;
    // The zero size lets OpenCV derive the kernel from sigma. Only the threshold sees this copy;
    // the ray test samples the unblurred image.
    cv::GaussianBlur(grey, blurred, cv::Size(0, 0), 0.8, 0.8, cv::BORDER_REFLECT_101);
    std::vector<RingCandidate> candidates;
    for(const int window : ringThresholdWindows(grey.rows, grey.cols)) {
        cv::Mat dark;
        // A pixel becomes 255 when it lies at least 4 grey levels below its local mean. OpenCV
        // demands an odd block size above 1, and the floor of 7 ensures that: a 50 pixel image
        // yields windows 1 and 5, both raised to 7.
        cv::adaptiveThreshold(blurred, dark, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
                              std::max(window, 7), 4.0);
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        // CCOMP builds two levels, so a contour with a parent in hierarchy[i][3] is a hole.
        // Without chain approximation the size test below counts boundary pixels.
        cv::findContours(dark, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
        for(std::size_t i = 0; i < contours.size(); ++i) {
            const auto& contour = contours[i];
            // A hole is the white inside of a dark region: the inside of a band.
            if(hierarchy[i][3] < 0 || contour.size() < 6) continue;
            const double area = cv::contourArea(contour);
            cv::Point2f centre;
            float r = 0;
            cv::minEnclosingCircle(contour, centre, r);
            // The hole must fill at least half of its enclosing circle, which lets an ellipse pass
            // down to an axis ratio of about 1:2. For r = 20 the circle has 1257 square pixels, so
            // the area must reach 628.
            if(ringBandInner * minRadiusPx > r || (pi / 2.0) * r * r > area) continue;
            const int x0 = std::max(0, static_cast<int>(centre.x - r));
            const int y0 = std::max(0, static_cast<int>(centre.y - r));
            const int x1 = std::min(static_cast<int>(centre.x + r) + 1, grey.cols);
            const int y1 = std::min(static_cast<int>(centre.y + r) + 1, grey.rows);
            if(x1 <= x0 || y1 <= y0) continue;
            cv::Mat mask = cv::Mat::zeros(y1 - y0, x1 - x0, CV_8UC1);
            cv::drawContours(mask, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED, cv::LINE_8,
                             cv::noArray(), 0, cv::Point(-x0, -y0));
            // A hole's contour runs on the dark pixels around it. Shrinking the mask by one pixel
            // keeps the band itself from being counted as part of the id ring.
            cv::erode(mask, mask, cv::Mat::ones(3, 3, CV_8UC1), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                      cv::morphologyDefaultBorderValue());
            const int interior = cv::countNonZero(mask);
            if(interior == 0) continue;
            cv::Mat darkInside;
            cv::bitwise_and(dark(cv::Rect(x0, y0, x1 - x0, y1 - y0)), mask, darkInside);
            const int darkCount = cv::countNonZero(darkInside);
            // The id ring covers between 2 % and 70 % of the inside.
            if(darkCount < 0.02 * interior || darkCount > 0.7 * interior) continue;
            candidates.push_back({centre.x, centre.y, r});
        }
    }
    // Larger circles come first, so the largest of a group of duplicates is the one kept.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const RingCandidate& a, const RingCandidate& b) { return a.radius > b.radius; });
    std::vector<RingCandidate> kept;
    for(const auto& candidate : candidates) {
        const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const RingCandidate& other) {
            const double larger = std::max(candidate.radius, other.radius);
            const double smaller = std::min(candidate.radius, other.radius);
            // Both position and size must agree. Radii 20 and 15 with centres 5 px apart match (5
            // < 12 and 22.5 > 20), while radii 20 and 12 stay separate even when concentric, since
            // 18 is below 20.
            return std::hypot(candidate.x - other.x, candidate.y - other.y) < 0.6 * larger && smaller * 1.5 > larger;
        });
        if(!duplicate) kept.push_back(candidate);
    }
    return kept;
}

}  // namespace

std::vector<int> ringThresholdWindows(int rows, int cols) {
    const int m = std::max(rows, cols);
    // The form 1 + 2k keeps each size odd. A longer side of 1010 gives 81, 25 and 31, returned as
    // 25, 31, 81; unique removes only neighbours and so needs the sort.
    std::vector<int> windows{1 + 2 * static_cast<int>(0.04 * m), 1 + 2 * static_cast<int>(0.012 * m), 31};
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    return windows;
}

std::optional<RingEvidence> verifyRingCandidate(const cv::Mat& image, double x, double y, double radius,
                                                double minRadiusPx) {
    // The hole radius only sets the scale of the search, and the clamps keep very small or large
    // candidates workable. Radius 20 in an image at least 150 px long gives length 90, h = 0.8 and
    // s = 1.
    const double length = std::min(0.6 * std::max(image.rows, image.cols), 4.0 * radius + 10.0);
    const double h = std::max(0.25, std::min(radius / 25.0, 1.0));
    const double s = std::max(0.0, std::min(radius / 20.0, 1.5));
    struct Record {
        double outer;
        int ray;
    };
    std::vector<Record> records;
    for(int i = 0; i < rayCount; ++i) {
        const double theta = i * 2.0 * pi / rayCount;
        std::vector<ProfileEdge> edges = findProfileEdges(sampleRadialProfile(image, x, y, theta, length, h), s, h);
        double strongest = 0.0;
        for(const auto& edge : edges) strongest = std::max(strongest, edge.strength);
        // Dropping weak edges lets the two edges of the band become neighbours, as the pairing
        // below requires. The negated comparison also removes NaN strengths, and all edges when
        // the strongest is zero.
        edges.erase(std::remove_if(edges.begin(), edges.end(),
                                   [&](const ProfileEdge& edge) { return !(edge.strength > 0.25 * strongest); }),
                    edges.end());
        for(std::size_t k = 0; k + 1 < edges.size(); ++k) {
            if(!(edges[k].polarity < 0) || !(edges[k + 1].polarity > 0)) continue;
            const double inner = edges[k].position;
            const double outer = edges[k + 1].position;
            // An undistorted band has the ratio 1 / 0.62 = 1.61; the limits leave room on both
            // sides for tilt and edge error.
            if(outer >= minRadiusPx && inner > 0 && outer / inner >= 1.35 && outer / inner <= 1.95) {
                records.push_back({outer, i});
            }
        }
    }
    if(records.empty()) return std::nullopt;
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.outer < b.outer || (a.outer == b.outer && a.ray < b.ray);
    });
    // The qualifying cluster with the largest start, the outermost consistent band, decides.
    std::optional<RingEvidence> evidence;
    const std::size_t n = records.size();
    std::size_t j = 0;
    // Because the radii ascend, j never has to move back: [start, j) holds the records up to 1.7
    // times the first one. With 40 rays at radius 20 and 40 at 50, the limit 34 separates the
    // groups, and the last start with 36 records is index 44, so radius 50 wins.
    for(std::size_t start = 0; start < n; ++start) {
        while(j < n && 1.7 * records[start].outer >= records[j].outer) ++j;
        if(j >= start + rayCount / 2) {
            RingEvidence found;
            std::vector<double> radii;
            for(std::size_t k = start; k < j; ++k) {
                radii.push_back(records[k].outer);
                // Records ascend, so a ray with two records in the window keeps the larger radius.
                found.rayRadii[records[k].ray] = records[k].outer;
            }
            found.radius = medianOf(radii);
            evidence = std::move(found);
        }
    }
    return evidence;
}

std::vector<MarkerDetection> detectRingMarkers(const cv::Mat& grey, double minRadiusPx) {
    std::vector<MarkerDetection> markers;
    if(grey.empty()) return markers;
    cv::Mat image;
    // The scale of 1 keeps the grey levels as they are. The candidate search still takes the 8-bit
    // original, which adaptiveThreshold requires.
    grey.convertTo(image, CV_32F, 1.0, 0.0);
    std::vector<RingDetection> found;
    for(const auto& candidate : findCandidates(grey, minRadiusPx)) {
        const auto evidence = verifyRingCandidate(image, candidate.x, candidate.y, candidate.radius, minRadiusPx);
        if(!evidence) continue;
        if(auto detection = refineAndDecodeRing(image, candidate.x, candidate.y, evidence->radius, evidence->rayRadii)) {
            found.push_back(std::move(*detection));
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const RingDetection& a, const RingDetection& b) { return a.score > b.score; });
    // These pointers refer into found, which must not grow or be reordered from here on.
    std::vector<const RingDetection*> kept;
    for(const auto& detection : found) {
        const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const RingDetection* other) {
            // With radii 40 and 30, centres closer than 20 px count as one marker, and the lower
            // score is dropped.
            return cv::norm(detection.detection.center - other->detection.center) <
                   0.5 * std::max(detection.radius, other->radius);
        });
        if(!duplicate) kept.push_back(&detection);
    }
    for(const RingDetection* detection : kept) markers.push_back(detection->detection);
    return markers;
}

}  // namespace vrnf
