#pragma once
// The emulated depth scene as a device camera sees it, for truths computed from the scene's own
// description: a scene camera with an image's intrinsics at the calibrated pose of a socket.

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/emulator/scene/DepthScene.hpp"

namespace tavk::test {

/// The scene camera of an image of this transformation (its size and intrinsics) taken by
/// `socket`, optionally turned by a rectification rotation.
inline emulator::scene::Camera truthCamera(const ImgTransformation& image, const CalibrationHandler& calibration,
                                           CameraBoardSocket socket, const cv::Matx33d& rectification = cv::Matx33d::eye()) {
    CameraBoardSocket origin = CameraBoardSocket::AUTO;
    const auto m = calibration.getExtrinsicsToOrigin(socket, false, origin);
    cv::Matx33d r;
    cv::Vec3d t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r(i, j) = m[i][j];
        t[i] = m[i][3] / 100.0;
    }
    const auto k = image.getIntrinsicMatrix();
    const auto [width, height] = image.getSize();
    emulator::scene::Camera camera;
    camera.cameraMatrix = cv::Matx33d(k[0][0], 0, k[0][2], 0, k[1][1], k[1][2], 0, 0, 1);
    cv::Rodrigues(cv::Mat(rectification * r.t()), camera.rvec);
    camera.tvec = -(rectification * r.t() * t);
    camera.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
    return camera;
}

/// The scene camera of an image that names its own view: its size, its intrinsics and its
/// extrinsics (the view's chain to the origin camera, centimetres, as a rectified frame carries).
inline emulator::scene::Camera truthCameraOfView(const ImgTransformation& image) {
    const auto e = image.getExtrinsics();
    cv::Matx33d r = cv::Matx33d::eye();
    if (e.rotationMatrix.size() == 3)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r(i, j) = e.rotationMatrix.at(i).at(j);
    const cv::Vec3d t(e.translation.x / 100.0, e.translation.y / 100.0, e.translation.z / 100.0);
    const auto k = image.getIntrinsicMatrix();
    const auto [width, height] = image.getSize();
    emulator::scene::Camera camera;
    camera.cameraMatrix = cv::Matx33d(k[0][0], 0, k[0][2], 0, k[1][1], k[1][2], 0, 0, 1);
    cv::Rodrigues(cv::Mat(r.t()), camera.rvec);
    camera.tvec = -(r.t() * t);
    camera.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
    return camera;
}

}  // namespace tavk::test
