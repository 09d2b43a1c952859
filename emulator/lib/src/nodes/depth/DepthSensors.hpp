#pragma once
// What the emulated depth sensors share: the calibration the firmware runs with, each camera's
// pose in the depth scene (world = the calibration's origin camera), and the scene's grey image
// as a camera output sees it (rendered once per view: the scene does not move).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/emulator/scene/DepthScene.hpp"

namespace tavk {
class ImgFrame;
}

namespace tavk::emulator {

class Firmware;

/// Whether the profile's cameras look at the depth scene (profile key "scene": "depth").
bool usesDepthScene(const nlohmann::json& profile);

/// The calibration set on the running firmware, else the profile's; none when neither parses.
std::optional<EepromData> runningCalibration(Firmware& firmware, const nlohmann::json& profile);
std::optional<EepromData> profileCalibration(const nlohmann::json& profile);

/// World-to-camera pose of a socket in metres (X_cam = R X_world + t); identity when the
/// calibration has no chain for it.
struct SensorPose {
    cv::Matx33d rotation = cv::Matx33d::eye();
    cv::Vec3d translation;
};
SensorPose poseOf(const std::optional<EepromData>& calibration, CameraBoardSocket socket);
/// The pose of the view a frame shows: its extrinsics when it carries them (a rectified view is
/// turned from its socket's), else its socket's calibrated pose in the profile.
SensorPose framePose(const ImgFrame& frame, const nlohmann::json& profile);

/// What a frame of `socket` carries as its extrinsics: the calibration's chain to its origin
/// camera, for a view turned by `turn` from the socket's own (a rectification); none when the
/// calibration has no chain for the socket.
std::optional<Extrinsics> frameExtrinsics(const std::optional<EepromData>& calibration, CameraBoardSocket socket,
                                          const cv::Matx33d& turn = cv::Matx33d::eye());

/// A pinhole camera of the scene library at this pose.
scene::Camera sceneCamera(const SensorPose& pose, double fx, double fy, double cx, double cy, int width, int height);
/// The calibration's own intrinsics of a socket at its calibrated size, as a scene camera.
std::optional<scene::Camera> calibratedCamera(const std::optional<EepromData>& calibration, CameraBoardSocket socket);

/// The view of a ToF sensor at its depth size: the calibrated intrinsics scaled to it, or a
/// typical lens when the calibration has none for the socket.
scene::Camera tofCamera(const std::optional<EepromData>& calibration, CameraBoardSocket socket);

/// Grey image of the depth scene through `camera` (cached per view).
cv::Mat depthSceneGray(const scene::Camera& camera);
/// Index of the depth scene's surface each pixel of `camera` sees, -1 for none (CV_32S, cached per view).
cv::Mat depthSceneSurfaces(const scene::Camera& camera);
/// The emulated ToF sensor's raw frame of the depth scene through `camera` (cached per view).
std::shared_ptr<const std::vector<std::uint8_t>> tofRawFrame(const scene::Camera& camera);

}  // namespace tavk::emulator
