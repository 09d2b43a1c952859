#pragma once

#include "utility/InternalApi.hpp"
// The odometry engine behind the odometry nodes: one frame in (rectified image, aligned depth,
// camera model, optional tracked features and IMU sample), one pose of the body frame out, or
// the null transform when tracking is lost.

#include <opencv2/core.hpp>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/slam/OdometryTypes.hpp"

namespace spdlog {
class logger;
}

namespace tavk::impl {

/// One inertial sample at the frame time. `localTransform` is the IMU's pose in the body frame
/// as the camera model's local transform composes it; the back-end derives the IMU-to-camera
/// rotation from the two.
struct TAVK_INTERNAL_API OdometryImuSample {
    std::array<double, 3> angularVelocity{};     ///< rad/s, IMU axes
    std::array<double, 3> linearAcceleration{};  ///< m/s^2, IMU axes
    OdometryTransform localTransform;
};

/// The sensor data of one frame.
struct TAVK_INTERNAL_API OdometryFrame {
    cv::Mat image;  ///< 8-bit grey or BGR, rectified
    cv::Mat depth;  ///< aligned to `image`: 16-bit millimetres or 32-bit float metres; 0 = none
    /// `localTransform` maps body-frame coordinates into the camera's optical frame.
    OdometryCameraModel camera;
    std::int32_t id = 0;
    double stamp = 0;                    ///< seconds
    std::vector<cv::KeyPoint> features;  ///< when given, used in place of detected corners
    std::optional<OdometryImuSample> imu;
};

class TAVK_INTERNAL_API OdometryBackend {
public:
    virtual ~OdometryBackend();
    /// Said in logs, so a user knows which engine produced the poses.
    virtual std::string name() const = 0;
    /// The body pose in the odometry frame, or the null transform when this frame could not be
    /// tracked (the back-end keeps its map and retries with the next frame).
    virtual OdometryTransform process(const OdometryFrame& frame) = 0;
    /// The next frame starts a new map at `pose`.
    virtual void reset(const OdometryTransform& pose) = 0;
    /// Motion per second in the body frame of the previous pose (translation m/s, rotation
    /// rad/s as a rotation); null after a lost frame or before two tracked frames.
    virtual OdometryTransform velocityGuess() const = 0;
};

/// Parameter keys the back-end understands, with their defaults and meaning.
struct TAVK_INTERNAL_API OdometryParameter {
    const char* key;
    const char* defaultValue;
    const char* description;
};
TAVK_INTERNAL_API const std::vector<OdometryParameter>& odometryParameters();

/// The back-end of this library (KLT tracking of corners against a keyframe, PnP RANSAC, a gyro
/// rotation prior). Keys not in odometryParameters() are ignored here (the caller warns); a
/// value that does not parse throws std::invalid_argument naming the key.
TAVK_INTERNAL_API std::unique_ptr<OdometryBackend> createOdometryBackend(const std::map<std::string, std::string>& parameters);

}  // namespace tavk::impl
