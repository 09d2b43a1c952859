#pragma once
// Marker images placed into scenes by homographies from known intrinsics and poses, with blur,
// noise and occlusion; truth from cv::projectPoints.

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "tavk/emulator/scene/SyntheticScene.hpp"
#include "vrnf/Markers.hpp"

namespace vrnf::test {

constexpr double kPi = 3.14159265358979323846;

/// A pinhole camera without distortion.
struct View {
    cv::Matx33d k;
    cv::Size size;
};

inline View makeView(cv::Size size = {1280, 800}, double focal = 900.0) {
    return {cv::Matx33d(focal, 0, size.width / 2.0 - 0.37, 0, focal, size.height / 2.0 + 0.21, 0, 0, 1), size};
}

/// A flat texture in the scene: `width` scene units across, centred on the origin of its own
/// plane (x right, y down along the texture), placed by the plane-to-camera pose.
struct Placement {
    cv::Mat texture;
    double width = 1.0;
    cv::Vec3d rvec;
    cv::Vec3d tvec;
};

/// The pose of a plane at `distance` along the ray through `pixel`, turned by `yaw` about the
/// plane's vertical axis, `pitch` about its horizontal one and `roll` in its own plane (radians).
inline Placement place(const View& view, const cv::Mat& texture, double width, cv::Point2d pixel, double distance,
                       double yaw = 0, double pitch = 0, double roll = 0) {
    const cv::Matx33d kInv = view.k.inv();
    const cv::Vec3d ray = cv::normalize(kInv * cv::Vec3d(pixel.x, pixel.y, 1.0));
    cv::Matx33d rz, ry, rx;
    cv::Rodrigues(cv::Vec3d(0, 0, roll), rz);
    cv::Rodrigues(cv::Vec3d(0, yaw, 0), ry);
    cv::Rodrigues(cv::Vec3d(pitch, 0, 0), rx);
    cv::Vec3d rvec;
    cv::Rodrigues(rx * ry * rz, rvec);
    return {texture, width, rvec, ray * distance};
}

/// Where a point of the plane (scene units) appears in the image.
inline cv::Point2d project(const View& view, const Placement& placement, cv::Point3d point) {
    std::vector<cv::Point2d> out;
    cv::projectPoints(std::vector<cv::Point3d>{point}, placement.rvec, placement.tvec, view.k, cv::noArray(), out);
    return out[0];
}

/// Texture pixel (u, v) to image pixel, through the plane; pixel centres at integers.
inline cv::Matx33d textureHomography(const View& view, const Placement& placement, double scale = 1.0) {
    cv::Matx33d r;
    cv::Rodrigues(placement.rvec, r);
    const cv::Matx33d planeToImage = view.k * cv::Matx33d(r(0, 0), r(0, 1), placement.tvec[0], r(1, 0), r(1, 1),
                                                          placement.tvec[1], r(2, 0), r(2, 1), placement.tvec[2]);
    const double s = placement.width / placement.texture.cols;
    const cv::Matx33d textureToPlane(s, 0, 0.5 * s - placement.width / 2.0, 0, s,
                                     0.5 * s - s * placement.texture.rows / 2.0, 0, 0, 1);
    const cv::Matx33d upscale(scale, 0, (scale - 1) / 2.0, 0, scale, (scale - 1) / 2.0, 0, 0, 1);
    return upscale * planeToImage * textureToPlane;
}

/// The placements drawn over `background` (grey, the view's size), `supersample`² rays per pixel.
inline cv::Mat renderPlanar(const View& view, const std::vector<Placement>& placements, const cv::Mat& background,
                            int supersample = 3) {
    cv::Mat large;
    cv::resize(background, large, {view.size.width * supersample, view.size.height * supersample}, 0, 0,
               cv::INTER_NEAREST);
    for(const auto& placement : placements) {
        cv::warpPerspective(placement.texture, large, cv::Mat(textureHomography(view, placement, supersample)),
                            large.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    }
    cv::Mat image;
    cv::resize(large, image, view.size, 0, 0, cv::INTER_AREA);
    return image;
}

/// Gaussian blur of `sigma` pixels and Gaussian noise of `noise` grey levels, seeded.
inline cv::Mat degrade(const cv::Mat& image, double sigma, double noise, uint64_t seed = 7) {
    cv::Mat out;
    if(sigma > 0) cv::GaussianBlur(image, out, cv::Size(0, 0), sigma);
    else out = image.clone();
    if(noise > 0) {
        cv::Mat n(out.size(), CV_32F);
        cv::RNG rng(seed);
        rng.fill(n, cv::RNG::NORMAL, 0.0, noise);
        cv::Mat f;
        out.convertTo(f, CV_32F);
        f += n;
        f.convertTo(out, CV_8U);
    }
    return out;
}

inline cv::Mat uniform(cv::Size size, int level) { return cv::Mat(size, CV_8UC1, cv::Scalar(level)); }

inline cv::Mat noiseBackground(cv::Size size, uint32_t seed, double low = 40, double high = 215) {
    cv::Mat texture = tavk::emulator::scene::SyntheticScene::noiseTexture(size, seed);
    texture.convertTo(texture, CV_8U, (high - low) / 255.0, low);
    return texture;
}

inline ImageData toImageData(const cv::Mat& grey) {
    ImageData image;
    image.width = static_cast<uint32_t>(grey.cols);
    image.height = static_cast<uint32_t>(grey.rows);
    image.format = grey.channels() == 3 ? ImageFormat::BGR : ImageFormat::GRAY;
    const cv::Mat packed = grey.isContinuous() ? grey : grey.clone();
    image.data.assign(packed.data, packed.data + packed.total() * packed.elemSize());
    return image;
}

inline cv::Mat toMat(const ImageData& image) {
    return cv::Mat(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC1,
                   const_cast<uint8_t*>(image.data.data()))
        .clone();
}

/// A ring marker texture with its outer radius in texture pixels.
struct RingTexture {
    cv::Mat texture;
    double radiusPx = 0.0;
};

inline RingTexture ringTexture(int id, double radiusPx = 80.0) {
    return {toMat(drawNorvaneMarker(id, radiusPx, true, 4)), radiusPx};
}

/// A ring marker of physical outer radius `radius` placed like `place`; the texture width
/// follows from the texture's own radius.
inline Placement placeRing(const View& view, const RingTexture& ring, double radius, cv::Point2d pixel,
                           double distance, double yaw = 0, double pitch = 0, double roll = 0) {
    const double width = radius * ring.texture.cols / ring.radiusPx;
    return place(view, ring.texture, width, pixel, distance, yaw, pitch, roll);
}

/// Outer radius in texture-plane units of a placed ring (the texture's R in scene units).
inline double ringRadius(const Placement& placement, const RingTexture& ring) {
    return ring.radiusPx * placement.width / placement.texture.cols;
}

/// An OpenCV-drawn marker on white paper with a quiet zone of `quietCells` cells on every side.
/// (OpenCV 4.6 drops a marker whose quiet zone outline lies within the minimum marker distance
/// rate of 0.125 of its border and forms a candidate of its own, so the zone is wide.)
struct ArucoTexture {
    cv::Mat texture;
    int cellsPerSide = 0;
    int quietCells = 0;
};

inline ArucoTexture arucoTexture(int dictionary, int id, int pixelsPerCell = 20, int quietCells = 4) {
    const cv::Ptr<cv::aruco::Dictionary> table = cv::aruco::getPredefinedDictionary(dictionary);
    const int cells = table->markerSize + 2;
    cv::Mat marker;
    cv::aruco::drawMarker(table, id, cells * pixelsPerCell, marker, 1);
    cv::Mat padded;
    const int margin = quietCells * pixelsPerCell;
    cv::copyMakeBorder(marker, padded, margin, margin, margin, margin, cv::BORDER_CONSTANT, cv::Scalar(255));
    return {padded, cells, quietCells};
}

/// Places an ArUco texture so that the marker itself is `side` scene units wide.
inline Placement placeAruco(const View& view, const ArucoTexture& aruco, double side, cv::Point2d pixel,
                            double distance, double yaw = 0, double pitch = 0, double roll = 0) {
    const double width = side * (aruco.cellsPerSide + 2 * aruco.quietCells) / aruco.cellsPerSide;
    return place(view, aruco.texture, width, pixel, distance, yaw, pitch, roll);
}

/// True image corners of a placed ArUco marker of side `side`: top-left, top-right,
/// bottom-right, bottom-left (OpenCV's order).
inline std::vector<cv::Point2d> arucoCorners(const View& view, const Placement& placement, double side) {
    const double h = side / 2.0;
    return {project(view, placement, {-h, -h, 0}), project(view, placement, {h, -h, 0}),
            project(view, placement, {h, h, 0}), project(view, placement, {-h, h, 0})};
}

inline double angleDifferenceDegrees(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if(d > 180) d -= 360;
    if(d < -180) d += 360;
    return std::abs(d);
}

/// Direction of the first ring corner from the centre, degrees in [0, 360).
inline double orientationDegrees(const MarkerDetection& detection) {
    const cv::Point2d d = detection.corners.at(0) - detection.center;
    double a = std::atan2(d.y, d.x) * 180.0 / kPi;
    return a < 0 ? a + 360.0 : a;
}

}  // namespace vrnf::test
