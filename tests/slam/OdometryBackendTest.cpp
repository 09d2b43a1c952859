// The library's odometry back-end on the rendered room: trajectory error against ground truth
// (with OpenCV's RGB-D odometry on the same frames as a check of the renderer and the bound),
// lost tracking, the gyro prior through a fast turn, reset, velocity and parameters.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "SlamFixtures.hpp"
#include "slam/OdometryBackend.hpp"

namespace {

using namespace slamtest;
using tavk::OdometryTransform;
using tavk::impl::createOdometryBackend;
using tavk::impl::OdometryFrame;

// Stated bounds for the ~0.8 m smooth walk at 25 fps, 320 x 200.
constexpr double ATE_BOUND = 0.02;                    // m RMS
constexpr double RPE_BOUND = 0.005;                   // m per frame, mean
constexpr double ROTATION_BOUND = 0.6 * CV_PI / 180;  // rad, worst frame

struct Run {
    std::vector<std::pair<int, Pose>> poses;
    std::vector<int> lost;
};

OdometryFrame frameOf(const Trajectory& trajectory, const Pinhole& cam, int i) {
    const auto rendered = render(cam, trajectory.at(trajectory.frameTime(i)), trajectory.textured(i));
    OdometryFrame f;
    f.image = rendered.grey;
    f.depth = rendered.depth;
    f.camera = {"room", cam.fx, cam.fy, cam.cx, cam.cy, cam.width, cam.height, defaultLocalTransform()};
    f.id = i;
    f.stamp = trajectory.frameTime(i);
    return f;
}

// The IMU is mounted turned against the camera; its local transform is composed as the node does.
const cv::Matx33d imuFromCamera(0, 1, 0, -1, 0, 0, 0, 0, 1);

Run runBackend(const Trajectory& trajectory, bool withImu, const std::map<std::string, std::string>& params = {},
               bool givenFeatures = false) {
    const Pinhole cam;
    auto backend = createOdometryBackend(params);
    const auto imu = imuSamples(trajectory, imuFromCamera, 200, trajectory.frameTime(trajectory.frames));
    OdometryTransform imuToCamera;  // camera <- imu
    const cv::Matx33d cameraFromImu = imuFromCamera.t();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) imuToCamera(r, c) = static_cast<float>(cameraFromImu(r, c));
    Run run;
    for (int i = 0; i < trajectory.frames; ++i) {
        auto f = frameOf(trajectory, cam, i);
        if (givenFeatures) {
            std::vector<cv::Point2f> corners;
            cv::goodFeaturesToTrack(f.image, corners, 300, 0.01, 8);
            for (const auto& c : corners) f.features.emplace_back(c, 3.0f);
        }
        if (withImu) {
            const auto& s = imu[static_cast<std::size_t>(i) * 8];  // 200 Hz against 25 fps
            EXPECT_NEAR(s.time, f.stamp, 1e-9);
            f.imu = tavk::impl::OdometryImuSample{{s.gyro[0], s.gyro[1], s.gyro[2]},
                                                  {s.accel[0], s.accel[1], s.accel[2]},
                                                  f.camera.localTransform * imuToCamera};
        }
        const auto body = backend->process(f);
        if (body.isNull())
            run.lost.push_back(i);
        else
            run.poses.emplace_back(i, opticalPose(body, f.camera.localTransform));
    }
    return run;
}

void expectWithinBounds(const Trajectory& trajectory, const std::vector<std::pair<int, Pose>>& poses) {
    const auto e = trajectoryError(trajectory, poses);
    std::cout << "ATE " << e.ate * 1000 << " mm, RPE " << e.rpeTranslation * 1000 << " mm/frame, rotation "
              << e.maxRotation * 180 / CV_PI << " deg over " << e.compared << " frames\n";
    EXPECT_LT(e.ate, ATE_BOUND);
    EXPECT_LT(e.rpeTranslation, RPE_BOUND);
    EXPECT_LT(e.maxRotation, ROTATION_BOUND);
}

TEST(OdometryBackend, SmoothWalkStaysWithinBoundsLikeTheRgbdPeer) {
    const Trajectory smooth;
    const auto peer = rgbdOdometryPoses(smooth, Pinhole{});
    ASSERT_EQ(peer.size(), std::size_t(smooth.frames));
    {
        SCOPED_TRACE("cv::rgbd::RgbdICPOdometry");
        expectWithinBounds(smooth, peer);
    }
    struct Case {
        const char* name;
        std::map<std::string, std::string> params;
        bool withImu, givenFeatures;
    };
    for (const auto& c : std::vector<Case>{{"GFTT", {}, false, false},
                                           {"ORB", {{"Vis/FeatureType", "ORB"}}, false, false},
                                           {"given features", {}, false, true},
                                           {"GFTT with IMU", {}, true, false}}) {
        SCOPED_TRACE(c.name);
        const auto run = runBackend(smooth, c.withImu, c.params, c.givenFeatures);
        EXPECT_TRUE(run.lost.empty());
        ASSERT_EQ(run.poses.front().first, 0);
        expectWithinBounds(smooth, run.poses);
    }
}

TEST(OdometryBackend, FastTurnIsTrackedOnlyWithTheGyroPrior) {
    const Trajectory turn{Trajectory::Kind::FastTurn};
    const auto blind = runBackend(turn, false);
    EXPECT_FALSE(blind.lost.empty());
    EXPECT_EQ(blind.lost.front(), 20);  // the first frame of the turn
    const auto inertial = runBackend(turn, true);
    EXPECT_TRUE(inertial.lost.empty());
    expectWithinBounds(turn, inertial.poses);
}

TEST(OdometryBackend, TexturelessStretchIsLostThenRecovers) {
    const Trajectory blank{Trajectory::Kind::Textureless};
    const auto run = runBackend(blank, false);
    std::vector<int> stretch;
    for (int i = 25; i < 33; ++i) stretch.push_back(i);
    EXPECT_EQ(run.lost, stretch);
    // Back on texture the keyframe is found again from the last pose.
    expectWithinBounds(blank, run.poses);
}

TEST(OdometryBackend, ResetStartsAgainAtTheGivenPoseAndVelocityFollowsTheMotion) {
    const Trajectory smooth;
    const Pinhole cam;
    auto backend = createOdometryBackend({});
    EXPECT_TRUE(backend->velocityGuess().isNull());
    EXPECT_TRUE(backend->process(frameOf(smooth, cam, 0)).isIdentity());
    EXPECT_TRUE(backend->velocityGuess().isNull());  // one frame gives no motion yet
    for (int i = 1; i <= 10; ++i) ASSERT_FALSE(backend->process(frameOf(smooth, cam, i)).isNull());
    // Velocity: body frame of the previous pose, per second; in the optical frame of camera 0
    // it is the centre's velocity.
    const auto local = defaultLocalTransform();
    const auto v = backend->velocityGuess();
    ASSERT_FALSE(v.isNull());
    const auto pose = backend->process(frameOf(smooth, cam, 11));
    const auto w = pose.rotate({v.x(), v.y(), v.z()});
    const auto optical = local.rotate(w);
    const auto truth = smooth.velocity(smooth.frameTime(10));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(optical[static_cast<std::size_t>(k)], truth[k], 0.03) << k;

    const OdometryTransform start(1, 0, 0, 0.5f, 0, 1, 0, -1, 0, 0, 1, 2);
    backend->reset(start);
    EXPECT_TRUE(backend->velocityGuess().isNull());
    EXPECT_EQ(backend->process(frameOf(smooth, cam, 20)), start);
    // Later poses continue from it: the motion between frames 20 and 21 in the body frame.
    const auto next = backend->process(frameOf(smooth, cam, 21));
    const auto step = toPose(local * start.inverse() * next * local.inverse());
    const auto truthStep = smooth.relative(20).inverse() * smooth.relative(21);
    EXPECT_LT(cv::norm(step.t - truthStep.t), 0.004);
}

TEST(OdometryBackend, RefusesBadParametersAndFrames) {
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Vis/MaxFeatures", "many"}, {"Vis/FeatureType", "SIFT"}, {"Vis/PnPReprojError", "-1"}}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(createOdometryBackend({{key, value}}), std::invalid_argument);
    }
    // Integers beyond int are refused by name, not converted.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Vis/CorFlowMaxLevel", "1e10"}, {"Vis/MaxFeatures", "1e10"}, {"Vis/Iterations", "-1e10"}}) {
        SCOPED_TRACE(key);
        try {
            createOdometryBackend({{key, value}});
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
    auto backend = createOdometryBackend({});
    auto f = frameOf(Trajectory{}, Pinhole{}, 0);
    f.depth = cv::Mat(f.image.size(), CV_8UC1, cv::Scalar(1));
    EXPECT_THROW(backend->process(f), std::invalid_argument);
    f = frameOf(Trajectory{}, Pinhole{}, 0);
    f.depth = f.depth(cv::Rect(0, 0, 10, 10));
    EXPECT_THROW(backend->process(f), std::invalid_argument);
    // A frame without corners starts nothing.
    f = frameOf(Trajectory{}, Pinhole{}, 0);
    f.image.setTo(128);
    EXPECT_TRUE(backend->process(f).isNull());
}

}  // namespace
