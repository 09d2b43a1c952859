#pragma once
// Depth scenes with known geometry, rendered by the tests themselves: every pixel's ray comes
// from OpenCV's own undistortion, so the expected point of every pixel is computed directly.

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace pctest {

struct Lens {
    double fx = 400, fy = 410, cx = 31.5, cy = 23.0;
    tavk::CameraModel model = tavk::CameraModel::Perspective;
    std::vector<float> coefficients;

    cv::Matx33d K() const { return {fx, 0, cx, 0, fy, cy, 0, 0, 1}; }
    tavk::ImgTransformation::Matrix3 matrix() const {
        return {{{float(fx), 0, float(cx)}, {0, float(fy), float(cy)}, {0, 0, 1}}};
    }
};

/// Per-pixel normalised rays (x, y) of the lens, row-major, by OpenCV.
inline std::vector<cv::Point2d> opencvRays(const Lens& lens, int width, int height) {
    std::vector<cv::Point2d> pixels;
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) pixels.emplace_back(u, v);
    std::vector<cv::Point2d> rays;
    std::vector<double> d(lens.coefficients.begin(), lens.coefficients.end());
    if (lens.model == tavk::CameraModel::Fisheye) {
        d.resize(4, 0.0);
        cv::fisheye::undistortPoints(pixels, rays, lens.K(), d, cv::noArray(), cv::noArray(),
                                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-12));
    } else {
        cv::undistortPoints(pixels, rays, lens.K(), d, cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-12));
    }
    return rays;
}

/// A scene: distance in millimetres along a ray (x, y, 1) from the camera, 0 where nothing is seen.
enum class Scene { Plane, Tilted, Box };

inline double sceneDepth(Scene scene, double x, double y) {
    switch (scene) {
        case Scene::Plane:
            return 1500.0;
        case Scene::Tilted: {
            // Plane through (0, 0, 1200) with normal (0.3, -0.2, 1): z = 1200 / (1 + 0.3x - 0.2y).
            return 1200.0 / (1.0 + 0.3 * x - 0.2 * y);
        }
        case Scene::Box:
            // A box face at 800 mm in front of a wall at 2000 mm; nothing seen in the far corner.
            if (x > 0.025 && y > 0.02) return 0.0;
            if (std::abs(x) < 0.02 && std::abs(y) < 0.015) return 800.0;
            return 2000.0;
    }
    return 0.0;
}

/// RAW16 millimetres of the scene through the lens.
inline cv::Mat renderDepth(Scene scene, const Lens& lens, int width, int height) {
    const auto rays = opencvRays(lens, width, height);
    cv::Mat depth(height, width, CV_16UC1);
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) {
            const auto& r = rays[static_cast<std::size_t>(v) * width + u];
            depth.at<std::uint16_t>(v, u) = static_cast<std::uint16_t>(std::lround(sceneDepth(scene, r.x, r.y)));
        }
    return depth;
}

/// An RGB888i image whose colour encodes the pixel position.
inline cv::Mat renderColor(int width, int height) {
    cv::Mat rgb(height, width, CV_8UC3);
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) rgb.at<cv::Vec3b>(v, u) = {std::uint8_t(u * 3), std::uint8_t(v * 5), 77};
    return rgb;
}

inline std::vector<std::uint8_t> bytesOf(const cv::Mat& m) {
    const cv::Mat c = m.isContinuous() ? m : m.clone();
    return {c.data, c.data + c.total() * c.elemSize()};
}

/// A depth frame with the lens in its transformation, extrinsics to `socket` (identity).
inline std::shared_ptr<tavk::ImgFrame> depthFrame(const cv::Mat& depth, const Lens& lens,
                                                  tavk::CameraBoardSocket socket = tavk::CameraBoardSocket::CAM_A) {
    auto f = std::make_shared<tavk::ImgFrame>();
    f->setType(tavk::ImgFrame::Type::RAW16);
    f->setSize(static_cast<std::uint32_t>(depth.cols), static_cast<std::uint32_t>(depth.rows));
    f->setData(bytesOf(depth));
    tavk::Extrinsics e;
    e.rotationMatrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    e.toCameraSocket = socket;
    f->transformation =
        tavk::ImgTransformation(depth.cols, depth.rows, lens.matrix(), lens.model, lens.coefficients, e);
    return f;
}

inline std::shared_ptr<tavk::ImgFrame> colorFrame(const cv::Mat& rgb, const tavk::ImgFrame& depth) {
    auto f = std::make_shared<tavk::ImgFrame>();
    f->setType(tavk::ImgFrame::Type::RGB888i);
    f->setSize(static_cast<std::uint32_t>(rgb.cols), static_cast<std::uint32_t>(rgb.rows));
    f->setData(bytesOf(rgb));
    f->transformation = depth.transformation;
    return f;
}

}  // namespace pctest
