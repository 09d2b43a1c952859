/*
 * Places square fiducial tags on a flat poster that faces the camera, moves it over time and draws
 * it as a grey float image. The position at a given time comes from one function, which the tag
 * corners and the pixel shift both use, so the geometry reported to a caller agrees with the drawn
 * image. Drawing takes each tag's cell pattern from a cache shared by all posters and darkens
 * pixels by the exact area that black cells cover, which keeps edges right at subpixel positions.
 */
#include "tavk/emulator/TagScene.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include "tavk/emulator/Scene.hpp"

namespace tavk::emulator {

namespace {

// An unsupported family throws here, before markerCells() has stored anything.
int arucoDictionary(int family) {
    switch (family) {
        case 0:
            return cv::aruco::DICT_APRILTAG_36h11;
        case 1:
            return cv::aruco::DICT_APRILTAG_36h10;
        case 2:
            return cv::aruco::DICT_APRILTAG_25h9;
        case 3:
            return cv::aruco::DICT_APRILTAG_16h5;
        default:
            throw std::invalid_argument("The tag poster draws only the families 36h11, 36h10, 25h9 and 16h5");
    }
}

// One value per cell, black border included. aruco draws these families turned half a turn
// from the AprilTag family's own images, so the poster turns them back: a marker's "top left"
// is then the same corner for the poster and for an AprilTag detector.
// Every frame draws the same few markers: each is drawn once and kept (a dictionary holds at
// most a few thousand, of at most 10 x 10 cells).
const cv::Mat& markerCells(int family, int id) {
    static std::mutex mutex;
    static std::map<std::pair<int, int>, cv::Mat> drawnMarkers;
    // The lock is held while drawing too, so two threads asking for the same new marker do not
    // both draw it.
    const std::lock_guard<std::mutex> lock(mutex);
    const auto known = drawnMarkers.find({family, id});
    // The reference outlives the lock: map nodes do not move when others are inserted, and nothing
    // here erases or changes an entry.
    if (known != drawnMarkers.end()) return known->second;
    const auto dictionary = cv::aruco::getPredefinedDictionary(arucoDictionary(family));
    cv::Mat drawn;
    // The side length in pixels equals the number of cells plus the border, so one pixel is one
    // cell: a 36h11 marker has 6 x 6 data cells and comes out 8 x 8.
    cv::aruco::drawMarker(dictionary, id, dictionary->markerSize + 2, drawn, 1);
    cv::Mat upright;
    cv::rotate(drawn, upright, cv::ROTATE_180);
    return drawnMarkers.emplace(std::make_pair(family, id), std::move(upright)).first->second;
}

// Length of [lo, hi] inside the pixel whose centre is `pixel`.
double overlap(int pixel, double lo, double hi) {
    // Pixel 10 reaches from 9.5 to 10.5, so [10.2, 12] covers 0.3 of it. Without the outer
    // maximum, intervals that do not meet would give a negative length.
    return std::max(0.0, std::min(hi, pixel + 0.5) - std::max(lo, pixel - 0.5));
}

}  // namespace

TagPoster TagPoster::standard() {
    TagPoster poster;
    poster.depth = 1.0;
    poster.velocityX = 0.1;
    poster.velocityY = 0.05;
    poster.periodS = 4.0;
    const int ids[] = {1, 5, 9, 13, 17, 21};
    // Fills two rows of three, row by row: i = 4 is the middle tag of the second row, at left
    // -0.12 and top 0.
    for (int i = 0; i < 6; ++i) {
        PosterTag tag;
        tag.id = ids[i];
        tag.side = 0.12;
        tag.left = -0.45 + 0.33 * (i % 3);
        tag.top = -0.3 + 0.3 * (i / 3);
        poster.tags.push_back(tag);
    }
    return poster;
}

// The poster goes out for half a period and returns along the same line at the same speed. With a
// period of 4 s it has travelled for 1 s at both 1 s and 3 s. Without a period it drifts on in a
// straight line.
std::array<double, 2> TagPoster::offsetAt(double timeS) const {
    if (periodS <= 0.0) return {velocityX * timeS, velocityY * timeS};
    const double half = periodS / 2.0;
    const double phase = std::fmod(std::max(timeS, 0.0), periodS);
    const double travelled = phase < half ? phase : periodS - phase;
    return {velocityX * travelled, velocityY * travelled};
}

// The net shift between two times, not the path between them: 1 s to 3 s in a 4 s period gives
// zero. All tags share one depth, so the shift holds for each of them.
PixelPoint TagPoster::pixelShift(const Intrinsics& k, double fromS, double toS) const {
    const auto a = offsetAt(fromS), b = offsetAt(toS);
    return {k.fx * (b[0] - a[0]) / depth, k.fy * (b[1] - a[1]) / depth};
}

// Corners run clockwise on the image from the top left. render() relies on this order for the cell
// width and height.
std::array<PixelPoint, 4> TagPoster::cornersOf(const PosterTag& tag, const Intrinsics& k, double timeS) const {
    const auto offset = offsetAt(timeS);
    const double left = k.fx * (tag.left + offset[0]) / depth + k.cx;
    const double top = k.fy * (tag.top + offset[1]) / depth + k.cy;
    const double right = left + k.fx * tag.side / depth;
    const double bottom = top + k.fy * tag.side / depth;
    return {PixelPoint{left, top}, PixelPoint{right, top}, PixelPoint{right, bottom}, PixelPoint{left, bottom}};
}

std::vector<float> TagPoster::render(const Intrinsics& k, std::uint32_t width, std::uint32_t height,
                                     double timeS) const {
    std::vector<float> image(static_cast<std::size_t>(width) * height, static_cast<float>(paper));
    for (const auto& tag : tags) {
        const cv::Mat& cells = markerCells(family, tag.id);
        const int n = cells.rows;
        const auto corners = cornersOf(tag, k, timeS);
        const double x0 = corners[0][0], y0 = corners[0][1];
        const double cw = (corners[1][0] - corners[0][0]) / n, ch = (corners[3][1] - corners[0][1]) / n;
        // Pixel centres lie on whole numbers, so the search starts half a pixel early. The range
        // may include a pixel that the tag does not reach; its overlap is then zero.
        const int u0 = std::max(0, static_cast<int>(std::floor(x0 - 0.5)));
        const int u1 = std::min(static_cast<int>(width) - 1, static_cast<int>(std::ceil(x0 + n * cw + 0.5)));
        const int v0 = std::max(0, static_cast<int>(std::floor(y0 - 0.5)));
        const int v1 = std::min(static_cast<int>(height) - 1, static_cast<int>(std::ceil(y0 + n * ch + 0.5)));
        // Here the tag lies wholly outside the image.
        if (u0 > u1 || v0 > v1) continue;
        // Each pixel's area split over the cells it sees: separable, as the poster faces the camera.
        std::vector<double> across(static_cast<std::size_t>(u1 - u0 + 1) * n),
            down(static_cast<std::size_t>(v1 - v0 + 1) * n);
        for (int u = u0; u <= u1; ++u)
            for (int i = 0; i < n; ++i) across[(u - u0) * n + i] = overlap(u, x0 + i * cw, x0 + (i + 1) * cw);
        for (int v = v0; v <= v1; ++v)
            for (int j = 0; j < n; ++j) down[(v - v0) * n + j] = overlap(v, y0 + j * ch, y0 + (j + 1) * ch);
        for (int v = v0; v <= v1; ++v) {
            const double* dv = &down[(v - v0) * n];
            for (int u = u0; u <= u1; ++u) {
                const double* du = &across[(u - u0) * n];
                // Sums the share of this pixel under black cells. A share of 0.5 gives the value
                // midway between paper and ink, and 1 gives ink.
                double darker = 0.0;
                for (int j = 0; j < n; ++j) {
                    if (dv[j] == 0.0) continue;
                    for (int i = 0; i < n; ++i)
                        if (du[i] != 0.0 && cells.at<std::uint8_t>(j, i) == 0) darker += dv[j] * du[i];
                }
                // Subtracts from what is already there, so ink is the darkest value only as long
                // as tags do not overlap.
                image[static_cast<std::size_t>(v) * width + u] -= static_cast<float>(darker * (paper - ink));
            }
        }
    }
    return image;
}

}  // namespace tavk::emulator
