/*
 * Renders grey images of a synthetic scene of ArUco markers and standard depth planes, as a
 * calibrated camera would see it from changing viewpoints. The profile supplies the markers, the
 * calibration and the motion settings. A camera is first placed by trueRigCamera(), a frame's time
 * is turned into a view number by calibrationViewOf(), and calibrationViewCamera() moves the
 * camera to that view before calibrationSceneGray() renders it. Scenes and images are cached for
 * the whole process, each cache behind its own mutex.
 */
#include "nodes/camera/CalibrationScene.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <tuple>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>

#include "nodes/depth/DepthSensors.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/emulator/scene/DepthScene.hpp"
#include "tavk/serialization/Json.hpp"

namespace tavk::emulator {

using nlohmann::json;

namespace {

// The profile's own calibration is used only when "trueCalibration" is absent. An entry that is
// present but cannot be read gives nullopt, not that fallback.
std::optional<EepromData> trueCalibration(const json& profile) {
    if (!profile.contains("trueCalibration")) return profileCalibration(profile);
    try {
        return profile.at("trueCalibration").get<EepromData>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// The depth scene's planes plus the profile's markers, each on a white square facing -z.
std::shared_ptr<const scene::SyntheticScene> sceneOf(const json& profile) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const scene::SyntheticScene>> cache;
    const auto markers = profile.value("sceneMarkers", json::array());
    // The marker list's JSON text is the key, so profiles with equal markers share one scene.
    const auto key = markers.dump();
    // Held while the scene is built, so concurrent callers do not build it twice.
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto world = std::make_shared<scene::SyntheticScene>();
    // Markers first: a surface is hit by distance anyway, and markers sit in front of the planes.
    for (const auto& marker : markers) {
        const double size = marker.at("size").get<double>();
        const auto centre = marker.at("centre").get<std::vector<double>>();
        const auto dictionary = cv::aruco::getPredefinedDictionary(marker.value("dictionary", 0));
        constexpr int markerPx = 240;
        constexpr int marginPx = 60;  // white quiet zone, a quarter of the marker
        cv::Mat code;
        cv::aruco::drawMarker(dictionary, marker.at("id").get<int>(), markerPx, code, 1);
        cv::Mat texture(markerPx + 2 * marginPx, markerPx + 2 * marginPx, CV_8UC1, cv::Scalar(255));
        code.copyTo(texture(cv::Rect(marginPx, marginPx, markerPx, markerPx)));
        // Scales the side so that the marker without its margin measures size: 360 px of texture
        // for 240 px of marker turn a size of 0.2 into a side of 0.3.
        const double side = size * (markerPx + 2 * marginPx) / markerPx;
        // A plane is given by a corner and two edge vectors, so half a side is subtracted to
        // centre it. A centre of (0, 0, 2) and a side of 0.3 put the corner at (-0.15, -0.15, 2).
        world->addPlane({cv::Vec3d(centre.at(0) - side / 2, centre.at(1) - side / 2, centre.at(2)),
                         cv::Vec3d(side, 0, 0), cv::Vec3d(0, side, 0), texture});
    }
    for (const auto& plane : scene::DepthScene::standard().geometry().planes()) world->addPlane(plane);
    cache.emplace(key, world);
    return world;
}

cv::Matx33d rotationOf(const cv::Vec3d& rvec) {
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    return rotation;
}

/// The rig's move at viewpoint `view`: a turn (rotation vector) and a shift of its origin.
std::pair<cv::Vec3d, cv::Vec3d> rigMove(int view, std::uint32_t seed, bool moving) {
    // View 0 is always the unmoved rig; the zero vectors mean no turn and no shift.
    if (view == 0 || !moving) return {};
    // Seeded from the seed and view alone, so all cameras of a rig get the same move for a view.
    std::mt19937 random(seed * 7919u + static_cast<std::uint32_t>(view));
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    constexpr double degree = 3.14159265358979323846 / 180.0;
    const cv::Vec3d turn(unit(random) * 2.0 * degree, unit(random) * 4.0 * degree, unit(random) * 1.5 * degree);
    const cv::Vec3d shift(unit(random) * 0.15, unit(random) * 0.06, unit(random) * 0.12);
    return {turn, shift};
}

}  // namespace

bool usesCalibrationScene(const json& profile) {
    return profile.value("scene", std::string()) == "calibration";
}

// Gives nullopt when there is no readable calibration or it has no entry for the socket.
std::optional<scene::Camera> trueRigCamera(const json& profile, CameraBoardSocket socket) {
    const auto calibration = trueCalibration(profile);
    if (!calibration) return std::nullopt;
    const auto entry = calibration->cameraData.find(socket);
    if (entry == calibration->cameraData.end()) return std::nullopt;
    const auto& info = entry->second;
    const auto& k = info.intrinsicMatrix;
    auto pose = poseOf(calibration, socket);
    if (profile.contains("scenePose")) {
        // The device stands elsewhere in the shared scene: scene coordinates reach its origin
        // camera first, then the camera through the device's own rig.
        const auto& place = profile.at("scenePose");
        const auto r = place.at("rvec").get<std::vector<double>>();
        const auto t = place.at("tvec").get<std::vector<double>>();
        const cv::Matx33d deviceRotation = rotationOf(cv::Vec3d(r.at(0), r.at(1), r.at(2)));
        // Composes R(Dx + t) + T into (RD)x + (Rt + T). The translation must be updated first
        // because it needs the rotation from before the next line.
        pose.translation = pose.rotation * cv::Vec3d(t.at(0), t.at(1), t.at(2)) + pose.translation;
        pose.rotation = pose.rotation * deviceRotation;
    }
    auto camera = sceneCamera(pose, k.at(0).at(0), k.at(1).at(1), k.at(0).at(2), k.at(1).at(2), info.width, info.height);
    camera.fisheye = info.cameraType == CameraModel::Fisheye;
    camera.distortion.assign(info.distortionCoeff.begin(), info.distortionCoeff.end());
    return camera;
}

int calibrationViewOf(std::chrono::steady_clock::time_point time, std::chrono::nanoseconds period,
                      const json& profile) {
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Rounds to the nearest period, so cameras with slightly different times agree: at a 100 ms
    // period, 295 ms and 304 ms both give 3. A period of zero or less gives index 0.
    const auto index = period.count() > 0 ? (ticks + period.count() / 2) / period.count() : 0;
    (void)profile;
    return static_cast<int>(index % kCalibrationViews);
}

// Moves the camera as part of a rigid rig: cameras given the same view keep their relative poses.
scene::Camera calibrationViewCamera(const scene::Camera& camera, int view, const json& profile) {
    const auto [turn, shift] = rigMove(view, profile.value("sceneSeed", 1u), profile.value("sceneMotion", true));
    const cv::Matx33d turnRotation = rotationOf(turn);
    const cv::Matx33d rotation = rotationOf(camera.rvec) * turnRotation;
    // The turn is about the rig's origin, so it carries the camera's centre along as well as its
    // direction.
    const cv::Vec3d centre = turnRotation.t() * camera.centre() + shift;
    // The copy keeps the intrinsics, distortion and image size; only the pose is replaced.
    scene::Camera moved = camera;
    cv::Rodrigues(rotation, moved.rvec);
    // Recomputed from the new centre, since tvec is the world origin in camera coordinates, not
    // the camera's position.
    moved.tvec = -(rotation * centre);
    return moved;
}

// A returned cv::Mat shares its pixels with the cache, so a caller that wants to draw on it must
// clone it first.
cv::Mat calibrationSceneGray(const json& profile, const scene::Camera& camera) {
    using Key = std::tuple<std::string, double, double, double, double, double, double, int, int>;
    static std::mutex mutex;
    static std::map<Key, cv::Mat> cache;
    const Key key{profile.value("sceneMarkers", json::array()).dump(),
                  camera.cameraMatrix(0, 0),
                  camera.rvec[0] + 3 * camera.rvec[1] + 7 * camera.rvec[2],
                  camera.tvec[0],
                  camera.tvec[1],
                  camera.tvec[2],
                  camera.cameraMatrix(0, 2),
                  camera.size.width,
                  camera.size.height};
    {
        // Released before rendering, so different images can render in parallel. Two threads may
        // then render the same key; emplace keeps the first result.
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    const cv::Mat image = sceneOf(profile)->render(camera, 2, false);
    std::lock_guard<std::mutex> lock(mutex);
    cache.emplace(key, image);
    return image;
}

}  // namespace tavk::emulator
