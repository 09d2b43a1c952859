/*
 * Turns calibration data into camera poses and pinhole cameras, and produces what such a camera
 * sees of the standard depth scene. A calibration comes from the firmware settings or the profile,
 * poseOf() inverts its chain into a world-to-camera pose in metres, and sceneCamera() joins that
 * pose with intrinsics. The resulting camera is both the input of the image functions and the
 * source of their cache keys. A calibration that does not parse or has no chain leads to a
 * fallback (none, identity pose, default lens) and not to an exception. The caches are static and
 * guarded by mutexes, so threads can share them.
 */
#include "nodes/depth/DepthSensors.hpp"

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <opencv2/calib3d.hpp>

#include "nodes/camera/ToFRaw.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/serialization/Json.hpp"

namespace tavk::emulator {

bool usesDepthScene(const nlohmann::json& profile) {
    return profile.value("scene", std::string()) == "depth";
}

std::optional<EepromData> profileCalibration(const nlohmann::json& profile) {
    if (!profile.contains("calibration")) return std::nullopt;
    try {
        return profile.at("calibration").get<EepromData>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<EepromData> runningCalibration(Firmware& firmware, const nlohmann::json& profile) {
    const auto settings = firmware.settings();
    // A null entry counts as not set. One that fails to convert ends in the empty handler, and
    // control falls through to the profile's calibration.
    if (settings.contains("calibration") && !settings.at("calibration").is_null()) {
        try {
            return settings.at("calibration").get<EepromData>();
        } catch (const std::exception&) {
        }
    }
    return profileCalibration(profile);
}

SensorPose poseOf(const std::optional<EepromData>& calibration, CameraBoardSocket socket) {
    SensorPose pose;
    if (!calibration) return pose;
    try {
        const CalibrationHandler handler(*calibration);
        CameraBoardSocket origin = CameraBoardSocket::AUTO;
        const auto m = handler.getExtrinsicsToOrigin(socket, false, origin);
        // Camera to world (centimetres), inverted.
        cv::Matx33d r;
        cv::Vec3d t;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) r(i, j) = m.at(i).at(j);
            t[i] = m.at(i).at(3) / 100.0;
        }
        // A rigid transform is inverted without a matrix inversion, as R' and -R't: a camera 7.5
        // cm along x with no turn gets a translation of -0.075 m. Both fields are set after every
        // element has been read, so a failure above leaves the identity pose whole.
        pose.rotation = r.t();
        pose.translation = -(r.t() * t);
    } catch (const std::exception&) {
        // No chain for this socket: it sits at the origin.
    }
    return pose;
}

SensorPose framePose(const ImgFrame& frame, const nlohmann::json& profile) {
    const auto extrinsics = frame.transformation.getExtrinsics();
    if (extrinsics.rotationMatrix.size() == 3) {
        cv::Matx33d r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r(i, j) = extrinsics.rotationMatrix.at(i).at(j);
        // The translation is read as centimetres, the unit frameExtrinsics() writes, and scaled to
        // metres.
        const cv::Vec3d t(extrinsics.translation.x / 100.0, extrinsics.translation.y / 100.0,
                          extrinsics.translation.z / 100.0);
        SensorPose pose;
        pose.rotation = r.t();
        pose.translation = -(r.t() * t);
        return pose;
    }
    return poseOf(profileCalibration(profile), static_cast<CameraBoardSocket>(frame.getInstanceNum()));
}

std::optional<Extrinsics> frameExtrinsics(const std::optional<EepromData>& calibration, CameraBoardSocket socket,
                                          const cv::Matx33d& turn) {
    if (!calibration) return std::nullopt;
    try {
        const CalibrationHandler handler(*calibration);
        CameraBoardSocket origin = CameraBoardSocket::AUTO;
        const auto m = handler.getExtrinsicsToOrigin(socket, false, origin);
        // A point of the turned view goes back by turn' into the socket's view, then to the origin.
        const cv::Matx33d unturn = turn.t();
        std::vector<std::vector<float>> rotation(3, std::vector<float>(3, 0.0f));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) rotation[i][j] += static_cast<float>(m.at(i).at(k) * unturn(k, j));
        // The turn is about the camera's own centre, so the translation stays as the chain gives
        // it, in centimetres. The origin socket is passed on as the call above left it.
        return Extrinsics(rotation, Point3f(m.at(0).at(3), m.at(1).at(3), m.at(2).at(3)), origin, LengthUnit::CENTIMETER);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

scene::Camera sceneCamera(const SensorPose& pose, double fx, double fy, double cx, double cy, int width, int height) {
    scene::Camera camera;
    camera.cameraMatrix = cv::Matx33d(fx, 0, cx, 0, fy, cy, 0, 0, 1);
    // The scene camera holds its rotation as a rotation vector, so the matrix is converted.
    cv::Rodrigues(pose.rotation, camera.rvec);
    camera.tvec = pose.translation;
    camera.size = cv::Size(width, height);
    return camera;
}

std::optional<scene::Camera> calibratedCamera(const std::optional<EepromData>& calibration, CameraBoardSocket socket) {
    if (!calibration) return std::nullopt;
    for (const auto& [s, info] : calibration->cameraData) {
        // An entry without a three-row matrix counts as uncalibrated; tofCamera() then takes its
        // default lens.
        if (s != socket || info.intrinsicMatrix.size() != 3) continue;
        const auto& k = info.intrinsicMatrix;
        return sceneCamera(poseOf(calibration, socket), k[0][0], k[1][1], k[0][2], k[1][2], info.width, info.height);
    }
    return std::nullopt;
}

scene::Camera tofCamera(const std::optional<EepromData>& calibration, CameraBoardSocket socket) {
    const auto pose = poseOf(calibration, socket);
    if (const auto camera = calibratedCamera(calibration, socket)) {
        // Each axis has its own scale. A calibration at twice the ToF width gives sx = 0.5: fx
        // 1000 becomes 500 and cx 640 becomes 320.
        const double sx = static_cast<double>(tofraw::kWidth) / camera->size.width;
        const double sy = static_cast<double>(tofraw::kHeight) / camera->size.height;
        const auto& k = camera->cameraMatrix;
        return sceneCamera(pose, k(0, 0) * sx, k(1, 1) * sy, k(0, 2) * sx, k(1, 2) * sy, tofraw::kWidth, tofraw::kHeight);
    }
    // The pose still comes from the calibration where it has a chain for the socket; the lens
    // alone is assumed, centred in the image.
    return sceneCamera(pose, 500, 500, tofraw::kWidth / 2.0, tofraw::kHeight / 2.0, tofraw::kWidth, tofraw::kHeight);
}

namespace {

// One image per view of the still scene, made once: views are few.
template <typename Make>
cv::Mat cachedView(const scene::Camera& camera, Make make) {
    using Key = std::tuple<int, int, double, double, double, double, double, double, double, double, double, double>;
    // Each lambda type passed as Make instantiates its own function with its own mutex and map.
    // This keeps grey images and surface indices apart although their keys are equal; two makers
    // of one type, such as std::function, would share a cache and get each other's images.
    static std::mutex mutex;
    static std::map<Key, cv::Mat> cache;
    const auto& k = camera.cameraMatrix;
    const Key key{camera.size.width, camera.size.height, k(0, 0), k(1, 1), k(0, 2), k(1, 2),
                  camera.rvec[0], camera.rvec[1], camera.rvec[2], camera.tvec[0], camera.tvec[1], camera.tvec[2]};
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto found = cache.find(key); found != cache.end()) return found->second;
    }
    // Made with the lock released, so a slow render does not hold up lookups of other views. Two
    // threads may then make the same view at once; emplace() keeps an entry that is already there
    // and the later thread gets that one.
    cv::Mat image = make();
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() > 64) cache.clear();  // bounds a long-running emulator
    // The returned cv::Mat shares its pixels with the cache, so a caller that wants to write into
    // it must clone it first. Images already handed out survive a clear, as cv::Mat counts
    // references.
    return cache.emplace(key, image).first->second;
}

}  // namespace

cv::Mat depthSceneGray(const scene::Camera& camera) {
    return cachedView(camera, [&] { return scene::DepthScene::standard().render(camera); });
}

cv::Mat depthSceneSurfaces(const scene::Camera& camera) {
    return cachedView(camera, [&] {
        cv::Mat surfaces;
        // The second output is what is wanted here; the returned depth map is dropped.
        scene::DepthScene::standard().depthMap(camera, &surfaces);
        return surfaces;
    });
}

std::shared_ptr<const std::vector<std::uint8_t>> tofRawFrame(const scene::Camera& camera) {
    static std::mutex mutex;
    static std::map<std::pair<double, double>, std::shared_ptr<const std::vector<std::uint8_t>>> cache;
    const auto key = std::make_pair(camera.tvec[0] + 7 * camera.tvec[1] + 13 * camera.tvec[2],
                                    camera.cameraMatrix(0, 0) + 7 * camera.cameraMatrix(0, 2));
    // Held while the frame is made, unlike in cachedView(): other callers wait, and a frame is
    // encoded once per key.
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    const auto& scene = scene::DepthScene::standard();
    const cv::Mat depth = scene.depthMap(camera);
    const cv::Mat grey = scene.render(camera);
    cv::Mat radial(depth.size(), CV_64F), reflectivity(depth.size(), CV_64F);
    const auto& k = camera.cameraMatrix;
    for (int v = 0; v < depth.rows; ++v) {
        for (int u = 0; u < depth.cols; ++u) {
            const double x = (u - k(0, 2)) / k(0, 0), y = (v - k(1, 2)) / k(1, 1);
            const double z = depth.at<float>(v, u);
            // Distance along the pixel's ray, not along the optical axis: z = 2 at x = 0.75, y = 0
            // gives 2 * 1.25 = 2.5. Pixels that see no surface stay 0.
            radial.at<double>(v, u) = z > 0 ? z * std::sqrt(1 + x * x + y * y) : 0.0;
            reflectivity.at<double>(v, u) = grey.at<std::uint8_t>(v, u) / 255.0;
        }
    }
    auto frame = std::make_shared<const std::vector<std::uint8_t>>(tofraw::encode(radial, reflectivity));
    return cache.emplace(key, frame).first->second;
}

}  // namespace tavk::emulator
