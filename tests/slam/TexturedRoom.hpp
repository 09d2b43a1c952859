#pragma once
// A textured room rendered by ray casting, with the camera moving along scripted trajectories:
// rectified grey images and RAW16 depth (millimetres along the optical axis) through exact
// pinhole intrinsics, ground-truth poses, and IMU samples of the same motion with bias and
// noise. Deterministic: the texture is hashed value noise, the noise comes from a seeded RNG.

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace slamtest {

struct Pinhole {
    int width = 320, height = 200;
    double fx = 256, fy = 256, cx = 159.5, cy = 99.5;

    static Pinhole ofSize(int w, int h) { return {w, h, 0.8 * w, 0.8 * w, (w - 1) / 2.0, (h - 1) / 2.0}; }
};

/// Pose of the camera's optical frame (x right, y down, z forward) in the room.
struct Pose {
    cv::Matx33d R = cv::Matx33d::eye();
    cv::Vec3d t{0, 0, 0};

    Pose inverse() const { return {R.t(), -(R.t() * t)}; }
    Pose operator*(const Pose& o) const { return {R * o.R, R * o.t + t}; }
};

inline double rotationAngle(const cv::Matx33d& R) {
    cv::Vec3d w;
    cv::Rodrigues(R, w);
    return cv::norm(w);
}

// ---- texture: value noise in three octaves, different on every wall ----

inline double lattice(std::int64_t i, std::int64_t j, std::uint32_t wall) {
    std::uint64_t h = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full ^ (wall + 1) * 0x165667B19E3779F9ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<double>(h & 0xFFFF) / 65535.0;
}

inline double valueNoise(double a, double b, std::uint32_t wall) {
    const double fa = std::floor(a), fb = std::floor(b);
    const auto i = static_cast<std::int64_t>(fa), j = static_cast<std::int64_t>(fb);
    auto smooth = [](double x) { return x * x * (3 - 2 * x); };
    const double u = smooth(a - fa), v = smooth(b - fb);
    const double n00 = lattice(i, j, wall), n10 = lattice(i + 1, j, wall), n01 = lattice(i, j + 1, wall),
                 n11 = lattice(i + 1, j + 1, wall);
    return (n00 * (1 - u) + n10 * u) * (1 - v) + (n01 * (1 - u) + n11 * u) * v;
}

inline double texture(double a, double b, std::uint32_t wall) {
    return 0.5 * valueNoise(a / 0.35, b / 0.35, wall) + 0.3 * valueNoise(a / 0.13, b / 0.13, wall + 10) +
           0.2 * valueNoise(a / 0.05, b / 0.05, wall + 20);
}

// ---- the room: an axis-aligned box seen from inside ----

struct Room {
    cv::Vec3d lo{-3.0, -1.6, -3.0};
    cv::Vec3d hi{3.0, 1.4, 4.5};
};

struct Rendered {
    cv::Mat grey;   // CV_8UC1
    cv::Mat depth;  // CV_16UC1, millimetres
};

/// `textured` false renders every wall a flat grey (nothing to track), with true depth.
inline Rendered render(const Pinhole& cam, const Pose& pose, bool textured = true, const Room& room = {}) {
    Rendered out{cv::Mat(cam.height, cam.width, CV_8UC1), cv::Mat(cam.height, cam.width, CV_16UC1)};
    for (int v = 0; v < cam.height; ++v) {
        for (int u = 0; u < cam.width; ++u) {
            const cv::Vec3d ray((u - cam.cx) / cam.fx, (v - cam.cy) / cam.fy, 1.0);
            const cv::Vec3d d = pose.R * ray;
            double tBest = 1e9;
            int axis = 0;
            for (int k = 0; k < 3; ++k) {
                if (std::abs(d[k]) < 1e-12) continue;
                const double bound = d[k] > 0 ? room.hi[k] : room.lo[k];
                const double tk = (bound - pose.t[k]) / d[k];
                if (tk > 0 && tk < tBest) {
                    tBest = tk;
                    axis = k;
                }
            }
            const cv::Vec3d p = pose.t + tBest * d;
            const std::uint32_t wall = static_cast<std::uint32_t>(axis * 2 + (d[axis] > 0 ? 1 : 0));
            const double a = p[(axis + 1) % 3], b = p[(axis + 2) % 3];
            const double level = textured ? 30.0 + 200.0 * texture(a, b, wall) : 128.0;
            out.grey.at<std::uint8_t>(v, u) = static_cast<std::uint8_t>(std::lround(std::clamp(level, 0.0, 255.0)));
            // The ray has z = 1 in the camera frame, so its parameter is the depth along the axis.
            out.depth.at<std::uint16_t>(v, u) = static_cast<std::uint16_t>(std::lround(tBest * 1000.0));
        }
    }
    return out;
}

// ---- trajectories ----

/// A scripted motion: the camera pose at time s (seconds), and the frames that see no texture.
struct Trajectory {
    enum class Kind { Smooth, FastTurn, Textureless };
    Kind kind = Kind::Smooth;
    double fps = 25.0;
    int frames = 60;

    double frameTime(int i) const { return i / fps; }

    /// A slow walk forward with gentle sway; FastTurn adds a turn of 0.4 rad per frame about the
    /// camera's vertical axis during frames 20 and 21 (a constant rate between frames 19 and 21).
    Pose at(double s) const {
        const cv::Vec3d t(0.4 * std::sin(0.9 * s), 0.06 * std::sin(1.7 * s), 0.3 * s);
        const cv::Vec3d angles(0.06 * std::sin(1.2 * s), 0.3 * std::sin(0.8 * s), 0.04 * std::sin(1.5 * s));
        cv::Matx33d R;
        cv::Rodrigues(angles, R);
        if (kind == Kind::FastTurn) {
            const double start = frameTime(19), rate = 0.4 * fps;
            const double turn = rate * std::clamp(s - start, 0.0, 2.0 / fps);
            cv::Matx33d Rt;
            cv::Rodrigues(cv::Vec3d(0, turn, 0), Rt);
            R = R * Rt;
        }
        return {R, t};
    }

    bool textured(int frame) const { return kind != Kind::Textureless || frame < 25 || frame >= 33; }

    /// Ground truth: the camera at frame i in the frame of the camera at frame `origin`.
    Pose relative(int i, int origin = 0) const { return at(frameTime(origin)).inverse() * at(frameTime(i)); }

    /// Angular velocity in the camera frame, the rate just before s (backward difference), so
    /// a frame at the end of a constant-rate stretch sees that rate.
    cv::Vec3d angularVelocity(double s) const {
        const double h = 1e-5;
        cv::Vec3d w;
        cv::Rodrigues((at(s - h).R.t() * at(s).R), w);
        return w / h;
    }
    /// Velocity of the camera centre in the frame of the camera at frame `origin`.
    cv::Vec3d velocity(double s, int origin = 0) const {
        const double h = 1e-5;
        return at(frameTime(origin)).R.t() * (at(s).t - at(s - h).t) / h;
    }
};

/// One IMU reading in the IMU's axes; `imuFromCamera` rotates camera-frame vectors into them.
struct ImuSample {
    double time = 0;
    cv::Vec3d gyro, accel;
};

inline std::vector<ImuSample> imuSamples(const Trajectory& trajectory, const cv::Matx33d& imuFromCamera, double rate,
                                         double endTime, std::uint64_t seed = 7) {
    cv::RNG rng(seed);
    const cv::Vec3d gyroBias(0.01, -0.02, 0.015);
    std::vector<ImuSample> out;
    const int n = static_cast<int>(std::lround(endTime * rate));
    for (int i = 0; i <= n; ++i) {
        const double s = i / rate;
        const cv::Vec3d noise(rng.gaussian(0.005), rng.gaussian(0.005), rng.gaussian(0.005));
        const cv::Vec3d gravityInCamera = trajectory.at(s).R.t() * cv::Vec3d(0, -9.81, 0);
        const cv::Vec3d accelNoise(rng.gaussian(0.05), rng.gaussian(0.05), rng.gaussian(0.05));
        out.push_back({s, imuFromCamera * trajectory.angularVelocity(s) + gyroBias + noise,
                       imuFromCamera * gravityInCamera + accelNoise});
    }
    return out;
}

/// Trajectory error of estimated poses (camera at frame i in the frame of camera 0) against
/// the ground truth: RMS translation error (ATE), mean per-frame translation drift and largest
/// rotation error (RPE), over the frames that have an estimate.
struct TrajectoryError {
    double ate = 0, rpeTranslation = 0, maxRotation = 0;
    int compared = 0;
};

inline TrajectoryError trajectoryError(const Trajectory& trajectory, const std::vector<std::pair<int, Pose>>& poses,
                                       int origin = 0) {
    TrajectoryError e;
    double sum = 0, rpe = 0;
    int steps = 0;
    for (std::size_t k = 0; k < poses.size(); ++k) {
        const auto& [i, p] = poses[k];
        const Pose truth = trajectory.relative(i, origin);
        sum += cv::norm(p.t - truth.t) * cv::norm(p.t - truth.t);
        e.maxRotation = std::max(e.maxRotation, rotationAngle(truth.R.t() * p.R));
        if (k > 0 && poses[k - 1].first == i - 1) {
            const Pose estStep = poses[k - 1].second.inverse() * p;
            const Pose trueStep = trajectory.relative(i - 1, origin).inverse() * truth;
            rpe += cv::norm(estStep.t - trueStep.t);
            ++steps;
        }
        ++e.compared;
    }
    e.ate = e.compared ? std::sqrt(sum / e.compared) : 0;
    e.rpeTranslation = steps ? rpe / steps : 0;
    return e;
}

}  // namespace slamtest
