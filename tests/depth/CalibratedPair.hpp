#pragma once
// A calibrated camera pair looking at the depth scene (planes at 1.0, 1.8 and 3.0 m and a
// slanted floor), rendered by the tests themselves: grey images, ground-truth RAW16 depth in
// both cameras and frames carrying matching transformations.

#include <gtest/gtest.h>

#include <spdlog/async_logger.h>
#include <spdlog/logger.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "support/NodeLog.hpp"
#include "tavk/emulator/scene/DepthScene.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk {
class Device;
}

namespace depthtest {

using tavk::ImgFrame;
using tavk::ImgTransformation;
namespace scene = tavk::emulator::scene;

struct PairCamera {
    scene::Camera camera;
    tavk::CameraBoardSocket socket = tavk::CameraBoardSocket::CAM_B;
};

/// Camera "a" is the world origin (socket CAM_B); camera "b" (socket CAM_A) sits `baseline`
/// metres to its right, turned `yawDeg` degrees about y.
struct PairSetup {
    double baseline = 0.075;
    double yawDeg = 0.5;
    double pitchDeg = 0.0;
    std::vector<double> distortionA{-0.05, 0.01, 0.001, -0.001, 0.0};
    cv::Size sizeA{640, 400};
    cv::Size sizeB{640, 400};
    cv::Matx33d kA{500, 0, 322, 0, 500, 198, 0, 0, 1};
    cv::Matx33d kB{450, 0, 316, 0, 450, 204, 0, 0, 1};
};

struct CalibratedPair {
    PairCamera a;
    PairCamera b;

    explicit CalibratedPair(const PairSetup& s = {}) {
        a.camera.cameraMatrix = s.kA;
        a.camera.distortion = s.distortionA;
        a.camera.size = s.sizeA;
        a.socket = tavk::CameraBoardSocket::CAM_B;
        b.camera.cameraMatrix = s.kB;
        b.camera.size = s.sizeB;
        b.socket = tavk::CameraBoardSocket::CAM_A;
        cv::Matx33d R;
        cv::Rodrigues(cv::Vec3d(s.pitchDeg * CV_PI / 180.0, s.yawDeg * CV_PI / 180.0, 0.0), R);
        const cv::Vec3d centre(s.baseline, 0.0, 0.0);
        cv::Rodrigues(R, b.camera.rvec);
        b.camera.tvec = -(R * centre);
    }

    static const scene::DepthScene& world() { return scene::DepthScene::standard(); }

    /// The camera's transformation; extrinsics to camera "a" in centimetres.
    static ImgTransformation transformation(const PairCamera& c) {
        cv::Matx33d R;
        cv::Rodrigues(c.camera.rvec, R);
        const cv::Vec3d centre = -(R.t() * c.camera.tvec);
        std::vector<std::vector<float>> rotation(3, std::vector<float>(3));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) rotation[i][j] = static_cast<float>(R(j, i));  // camera -> "a"
        tavk::Extrinsics e(rotation,
                           tavk::Point3f(static_cast<float>(centre[0] * 100), static_cast<float>(centre[1] * 100),
                                         static_cast<float>(centre[2] * 100)),
                           tavk::CameraBoardSocket::CAM_B);
        ImgTransformation::Matrix3 k{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) k[i][j] = static_cast<float>(c.camera.cameraMatrix(i, j));
        std::vector<float> d(c.camera.distortion.begin(), c.camera.distortion.end());
        return ImgTransformation(static_cast<std::uint64_t>(c.camera.size.width),
                                 static_cast<std::uint64_t>(c.camera.size.height), k, tavk::CameraModel::Perspective, d, e);
    }

    /// Ground-truth depth along the camera's axis in millimetres (0 where nothing is hit).
    static cv::Mat depthMm(const PairCamera& c) {
        cv::Mat metres = world().depthMap(c.camera);
        cv::Mat mm;
        metres.convertTo(mm, CV_16U, 1000.0);
        return mm;
    }
    static cv::Mat surfaces(const PairCamera& c) {
        cv::Mat index;
        world().depthMap(c.camera, &index);
        return index;
    }
    /// For each pixel of `to`: the depth along `from`'s axis (millimetres) of the point `to`
    /// sees there, when `from` sees that point too; else 0. What re-projecting `from`'s depth
    /// into `to` keeps, pixel by pixel.
    static cv::Mat depthSeenFrom(const PairCamera& from, const PairCamera& to) {
        cv::Mat points;
        world().geometry().surfaceMap(to.camera, &points);
        const cv::Mat fromDepth = depthMm(from);
        cv::Matx33d R;
        cv::Rodrigues(from.camera.rvec, R);
        cv::Mat result = cv::Mat::zeros(to.camera.size, CV_16UC1);
        std::vector<cv::Point3d> world;
        std::vector<cv::Point> where;
        for (int r = 0; r < points.rows; ++r)
            for (int c = 0; c < points.cols; ++c) {
                const auto p = points.at<cv::Vec3d>(r, c);
                if (std::isnan(p[0])) continue;
                world.emplace_back(p[0], p[1], p[2]);
                where.emplace_back(c, r);
            }
        std::vector<cv::Point2d> image;
        cv::projectPoints(world, from.camera.rvec, from.camera.tvec, from.camera.cameraMatrix, from.camera.distortion,
                          image);
        for (std::size_t i = 0; i < world.size(); ++i) {
            const cv::Vec3d inFrom = R * cv::Vec3d(world[i].x, world[i].y, world[i].z) + from.camera.tvec;
            const int u = static_cast<int>(std::lround(image[i].x));
            const int v = static_cast<int>(std::lround(image[i].y));
            if (inFrom[2] <= 0 || u < 0 || v < 0 || u >= fromDepth.cols || v >= fromDepth.rows) continue;
            const double z = inFrom[2] * 1000.0;
            // Hidden from `from` when its own depth there is clearly nearer.
            if (fromDepth.at<std::uint16_t>(v, u) < z * 0.98) continue;
            result.at<std::uint16_t>(where[i]) = static_cast<std::uint16_t>(std::lround(z));
        }
        return result;
    }
    static cv::Mat grey(const PairCamera& c) {
        cv::Mat image = world().render(c.camera);
        if (image.channels() == 3) cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
        return image;
    }
};

inline std::shared_ptr<ImgFrame> makeFrame(const cv::Mat& pixels, ImgFrame::Type type, const ImgTransformation& t,
                                           tavk::CameraBoardSocket socket, std::int64_t sequence = 1) {
    auto frame = std::make_shared<ImgFrame>();
    if (type == ImgFrame::Type::NV12 || type == ImgFrame::Type::BGR888i || type == ImgFrame::Type::YUV420p) {
        cv::Mat bgr = pixels;
        if (bgr.channels() == 1) cv::cvtColor(pixels, bgr, cv::COLOR_GRAY2BGR);
        frame->setCvFrame(bgr, type);
    } else {
        frame->setType(type);
        frame->setSize(static_cast<std::uint32_t>(pixels.cols), static_cast<std::uint32_t>(pixels.rows));
        frame->setStride(static_cast<std::uint32_t>(pixels.cols * pixels.elemSize()));
        const cv::Mat packed = pixels.isContinuous() ? pixels : pixels.clone();
        frame->setData(std::vector<std::uint8_t>(packed.data, packed.data + packed.total() * packed.elemSize()));
    }
    frame->setInstanceNum(static_cast<std::uint32_t>(socket));
    frame->setSequenceNum(sequence);
    frame->setTimestamp(std::chrono::steady_clock::time_point(std::chrono::milliseconds(1000 + sequence)));
    frame->setTimestampDevice(std::chrono::steady_clock::time_point(std::chrono::milliseconds(2000 + sequence)));
    frame->sourceFb = frame->fb;
    frame->setTransformation(t);
    return frame;
}

/// A matrix over a frame's pixels (single-plane types).
inline cv::Mat pixels(const ImgFrame& frame) {
    return frame.getFrame(true);
}

/// Pixels next to a depth jump in the truth (occlusion borders), grown by `radius`.
inline cv::Mat depthBorders(const cv::Mat& truthMm, int radius = 2) {
    cv::Mat f;
    truthMm.convertTo(f, CV_32F);
    cv::Mat maxed, mined;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {2 * radius + 1, 2 * radius + 1});
    cv::dilate(f, maxed, kernel);
    cv::erode(f, mined, kernel);
    cv::Mat jump = (maxed - mined) > (0.1f * maxed);
    return jump;
}

/// Share of valid (non-zero, non-border) pixels of `aligned` that lie within 1 % or 1 mm of
/// the truth.
inline double agreement(const cv::Mat& aligned, const cv::Mat& truth, const cv::Mat& borders, int* compared = nullptr) {
    int total = 0, good = 0;
    for (int r = 0; r < aligned.rows; ++r)
        for (int c = 0; c < aligned.cols; ++c) {
            const int v = aligned.at<std::uint16_t>(r, c);
            const int t = truth.at<std::uint16_t>(r, c);
            if (v == 0 || t == 0 || borders.at<std::uint8_t>(r, c)) continue;
            ++total;
            if (std::abs(v - t) <= std::max(1.0, 0.01 * t)) ++good;
        }
    if (compared) *compared = total;
    return total == 0 ? 0.0 : static_cast<double>(good) / total;
}

/// Share of the pixels of `expected` (non-zero, off borders) that `aligned` gives a depth.
inline double coverage(const cv::Mat& aligned, const cv::Mat& expected, const cv::Mat& borders) {
    const cv::Mat wanted = (expected != 0) & (borders == 0);
    const cv::Mat got = wanted & (aligned != 0);
    return static_cast<double>(cv::countNonZero(got)) / std::max(1, cv::countNonZero(wanted));
}

/// The horizontal offset (within +-range) at which `image` best matches `truth` inside `mask`.
inline int bestHorizontalOffset(const cv::Mat& image, const cv::Mat& truth, const cv::Mat& mask, int range = 40) {
    int best = 0;
    double bestError = 1e30;
    for (int dx = -range; dx <= range; ++dx) {
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
        cv::Mat moved;
        cv::warpAffine(image, moved, shift, image.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::Mat diff;
        cv::absdiff(moved, truth, diff);
        const double error = cv::mean(diff, mask)[0];
        if (error < bestError) {
            bestError = error;
            best = dx;
        }
    }
    return best;
}

/// A node with its log lines kept for the test (all levels).
template <class Node>
using Logged = testsupport::Logged<Node>;

}  // namespace depthtest
