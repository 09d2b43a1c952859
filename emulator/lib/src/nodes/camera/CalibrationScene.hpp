#pragma once
// What the cameras of a calibration-rig profile ("scene": "calibration") see: the depth scene,
// with optional ArUco markers at known places, through the device's true rig (profile key
// "trueCalibration", lenses included) while the whole rig moves through a seeded set of
// viewpoints. The calibration the device reports ("calibration") may differ from the truth;
// the images never do. A frame's viewpoint follows from its timestamp alone, so two cameras
// of the device that stamp a frame alike show one rig pose.
//
// Profile keys: "trueCalibration" (device calibration form), "sceneSeed" (viewpoints),
// "sceneMotion" (false keeps the rig still),
// "sceneMarkers": [{"id", "dictionary", "size" (metres), "centre": [x, y, z]}] (metres, in
// the frame of the rig's origin camera at the first viewpoint, facing the cameras).

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/emulator/scene/SyntheticScene.hpp"

namespace tavk::emulator {

/// Rig viewpoints the cameras cycle through.
constexpr int kCalibrationViews = 12;

bool usesCalibrationScene(const nlohmann::json& profile);

/// The socket's camera of the true rig at its calibrated size and first viewpoint; none when the
/// profile's true calibration lacks the socket.
std::optional<scene::Camera> trueRigCamera(const nlohmann::json& profile, CameraBoardSocket socket);

/// Which viewpoint a frame stamped `time` shows, for frames `period` apart.
int calibrationViewOf(std::chrono::steady_clock::time_point time, std::chrono::nanoseconds period,
                      const nlohmann::json& profile);

/// `camera` (first viewpoint) moved with the rig to viewpoint `view`.
scene::Camera calibrationViewCamera(const scene::Camera& camera, int view, const nlohmann::json& profile);

/// Grey image of the calibration scene through `camera` (cached per view).
cv::Mat calibrationSceneGray(const nlohmann::json& profile, const scene::Camera& camera);

}  // namespace tavk::emulator
