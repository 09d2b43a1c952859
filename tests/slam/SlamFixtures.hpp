#pragma once
// Glue between the rendered room and the odometry types: poses in both forms, the camera
// model of a rendered sequence, and the OpenCV RGB-D odometry as an independent estimate.

#include <opencv2/rgbd.hpp>

#include <utility>
#include <vector>

#include "TexturedRoom.hpp"
#include "tavk/slam/OdometryTypes.hpp"

namespace slamtest {

inline Pose toPose(const tavk::OdometryTransform& t) {
    Pose p;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) p.R(r, c) = t(r, c);
        p.t[r] = t(r, 3);
    }
    return p;
}

inline tavk::OdometryTransform toTransform(const Pose& p) {
    tavk::OdometryTransform t;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) t(r, c) = static_cast<float>(p.R(r, c));
        t(r, 3) = static_cast<float>(p.t[r]);
    }
    return t;
}

/// The body frame the odometry nodes use by default: the optical frame seen from the body.
inline tavk::OdometryTransform defaultLocalTransform() {
    return tavk::OdometryTransform::opticalRotation().inverse();
}

/// A body pose of the odometry as the camera's motion in the optical frame of its first pose.
inline Pose opticalPose(const tavk::OdometryTransform& body, const tavk::OdometryTransform& local) {
    return toPose(local * body * local.inverse());
}

/// OpenCV's RGB-D odometry (photometric and ICP terms) frame to frame over the sequence:
/// (frame, camera pose).
inline std::vector<std::pair<int, Pose>> rgbdOdometryPoses(const Trajectory& trajectory, const Pinhole& cam) {
    const cv::Mat K = (cv::Mat_<float>(3, 3) << cam.fx, 0, cam.cx, 0, cam.fy, cam.cy, 0, 0, 1);
    // The far wall is 4.5 m away, past the default depth limit of 4 m.
    auto odometry = cv::rgbd::RgbdICPOdometry::create(K, 0.1f, 10.0f);
    std::vector<std::pair<int, Pose>> poses{{0, Pose{}}};
    cv::Mat prevGrey, prevDepth;
    Pose pose;
    for (int i = 0; i < trajectory.frames; ++i) {
        const auto frame = render(cam, trajectory.at(trajectory.frameTime(i)), trajectory.textured(i));
        cv::Mat depth;
        frame.depth.convertTo(depth, CV_32F, 0.001);
        if (i > 0) {
            cv::Mat Rt;
            const cv::Mat mask;
            if (odometry->compute(prevGrey, prevDepth, mask, frame.grey, depth, mask, Rt)) {
                Pose step;  // dst_p = Rt * src_p: the new camera seen from the old one is Rt^-1
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c) step.R(r, c) = Rt.at<double>(r, c);
                    step.t[r] = Rt.at<double>(r, 3);
                }
                pose = pose * step.inverse();
                poses.emplace_back(i, pose);
            }
        }
        prevGrey = frame.grey;
        prevDepth = depth;
    }
    return poses;
}

}  // namespace slamtest
