/*
 * Turns ray-cast hits on four fixed planes into grey images, depth maps and temperature maps.
 * Geometry and the name-and-temperature list are filled in step, so a surface index from the ray
 * caster also picks the list entry. Depth additionally moves each hit point into the camera's
 * frame.
 */
#include "tavk/emulator/scene/DepthScene.hpp"

#include <stdexcept>

#include <opencv2/calib3d.hpp>

namespace tavk::emulator::scene {

namespace {

TexturedPlane plane(const cv::Vec3d& origin, const cv::Vec3d& u, const cv::Vec3d& v, int texelsPerMetre,
                    std::uint32_t seed) {
    // Truncated to whole texels, at least 8 a side: the 0.75 m width of "near" at 600 texels per
    // metre gives 450 columns.
    const cv::Size size(std::max(8, static_cast<int>(cv::norm(u) * texelsPerMetre)),
                        std::max(8, static_cast<int>(cv::norm(v) * texelsPerMetre)));
    return {origin, u, v, SyntheticScene::noiseTexture(size, seed)};
}

}  // namespace

const DepthScene& DepthScene::standard() {
    // Built once, on the first call. Each addPlane needs its push_back in the same order, or
    // indices would name the wrong surface.
    static const DepthScene instance = [] {
        DepthScene s;
        // Nearest first only for readability; hits are sorted by distance anyway.
        s.scene.addPlane(plane({-0.9, -0.5, 1.0}, {0.75, 0, 0}, {0, 0.6, 0}, 600, 11));
        s.named.push_back({"near", 36.0});
        s.scene.addPlane(plane({0.1, -0.7, 1.8}, {1.0, 0, 0}, {0, 0.9, 0}, 400, 12));
        s.named.push_back({"mid", 60.0});
        // The second axis slants the floor from y 0.45 at z 0.9 to y 0.65 at z 2.7.
        s.scene.addPlane(plane({-1.4, 0.45, 0.9}, {2.8, 0, 0}, {0, 0.2, 1.8}, 300, 13));
        s.named.push_back({"floor", 25.0});
        s.scene.addPlane(plane({-4.0, -3.0, 3.0}, {8.0, 0, 0}, {0, 6.0, 0}, 200, 14));
        s.named.push_back({"wall", 21.0});
        return s;
    }();
    return instance;
}

int DepthScene::surfaceIndex(const std::string& name) const {
    for (std::size_t i = 0; i < named.size(); ++i)
        if (named[i].name == name) return static_cast<int>(i);
    throw std::out_of_range("No surface named " + name);
}

cv::Mat DepthScene::render(const Camera& camera) const {
    return scene.render(camera, 2, false);
}

cv::Mat DepthScene::depthMap(const Camera& camera, cv::Mat* surface) const {
    cv::Mat points;
    const cv::Mat index = scene.surfaceMap(camera, &points);
    cv::Matx33d rotation;
    cv::Rodrigues(camera.rvec, rotation);
    cv::Mat depth(camera.size, CV_32F, cv::Scalar(0));
    for (int v = 0; v < camera.size.height; ++v) {
        for (int u = 0; u < camera.size.width; ++u) {
            // A miss has a NaN point, so it keeps the prefilled 0.
            if (index.at<int>(v, u) < 0) continue;
            // Only z is stored, not the ray length: a hit at (3, 0, 4) in the camera frame is 5 m
            // away but gives 4.
            const cv::Vec3d inCamera = rotation * points.at<cv::Vec3d>(v, u) + camera.tvec;
            depth.at<float>(v, u) = static_cast<float>(inCamera[2]);
        }
    }
    if (surface) *surface = index;
    return depth;
}

cv::Mat DepthScene::temperatureMap(const Camera& camera) const {
    const cv::Mat index = scene.surfaceMap(camera);
    cv::Mat temperature(camera.size, CV_32F, cv::Scalar(ambientC));
    for (int v = 0; v < camera.size.height; ++v) {
        for (int u = 0; u < camera.size.width; ++u) {
            const int i = index.at<int>(v, u);
            if (i >= 0) temperature.at<float>(v, u) = static_cast<float>(named[static_cast<std::size_t>(i)].temperatureC);
        }
    }
    return temperature;
}

}  // namespace tavk::emulator::scene
