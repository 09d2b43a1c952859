// The RTABMapVIO node end to end: rendered rect and depth frames through its Sync inputs, IMU
// sent from another thread, the calibration read from an emulated device; poses checked against
// the ground truth of the rendered room, then the node's configuration and lifecycle.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <future>

#include "SlamFixtures.hpp"
#include "support/EmulatedSession.hpp"
#include "support/NodeLog.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"
#include "tavk/pipeline/datatype/TransformData.hpp"
#include "tavk/pipeline/node/host/RTABMapVIO.hpp"

namespace {

using namespace slamtest;
using namespace std::chrono_literals;
using tavk::CameraBoardSocket;
using tavk::ImgFrame;
using tavk::node::RTABMapVIO;
using testsupport::Logged;

// The IMU is mounted turned against the camera: imu = imuFromCamera * camera.
const cv::Matx33d imuFromCamera(0, 1, 0, -1, 0, 0, 0, 0, 1);

tavk::CalibrationHandler roomCalibration(const Pinhole& cam) {
    tavk::CalibrationHandler c;
    const std::vector<std::vector<float>> K{
        {float(cam.fx), 0, float(cam.cx)}, {0, float(cam.fy), float(cam.cy)}, {0, 0, 1}};
    const std::vector<std::vector<float>> I{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (auto s : {CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C})
        c.setCameraIntrinsics(s, K, cam.width, cam.height);
    c.setCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C, I, {-7.5f, 0, 0}, {-7.5f, 0, 0});
    // Extrinsics of the IMU: points in IMU axes into the camera's.
    const cv::Matx33d cameraFromImu = imuFromCamera.t();
    std::vector<std::vector<float>> R(3, std::vector<float>(3));
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) R[r][k] = float(cameraFromImu(r, k));
    c.setImuExtrinsics(CameraBoardSocket::CAM_B, R, {0, 0, 0}, {0, 0, 0});
    return c;
}

std::chrono::nanoseconds nanos(double seconds) {
    return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

std::shared_ptr<ImgFrame> frameMessage(const cv::Mat& image, tavk::ImgFrame::Type type, int index, double time) {
    auto f = std::make_shared<ImgFrame>();
    f->setType(type);
    f->setSize(std::uint32_t(image.cols), std::uint32_t(image.rows));
    f->setStride(std::uint32_t(image.cols * image.elemSize()));
    f->setData(std::vector<std::uint8_t>(image.data, image.data + image.total() * image.elemSize()));
    f->setInstanceNum(std::uint32_t(CameraBoardSocket::CAM_B));
    f->setSequenceNum(index);
    f->setTimestamp(ImgFrame::SteadyTime(nanos(time)));
    f->setTimestampDevice(ImgFrame::SteadyTime(nanos(time)));
    return f;
}

std::shared_ptr<tavk::IMUData> imuMessage(const std::vector<ImuSample>& samples) {
    auto m = std::make_shared<tavk::IMUData>();
    for (const auto& s : samples) {
        tavk::IMUPacket p;
        const auto ns = std::llround(s.time * 1e9);
        const tavk::Timestamp ts{ns / 1000000000, ns % 1000000000};
        p.acceleroMeter.x = float(s.accel[0]);
        p.acceleroMeter.y = float(s.accel[1]);
        p.acceleroMeter.z = float(s.accel[2]);
        p.acceleroMeter.tsDevice = ts;
        p.gyroscope.x = float(s.gyro[0]);
        p.gyroscope.y = float(s.gyro[1]);
        p.gyroscope.z = float(s.gyro[2]);
        p.gyroscope.tsDevice = ts;
        m->packets.push_back(p);
    }
    return m;
}

/// An emulated device holding the room camera's calibration (a pipeline closes its device when
/// it stops, so every rig gets its own).
struct RoomDevice {
    RoomDevice() { session.device->setCalibration(roomCalibration(Pinhole{})); }
    tavk::test::ProfileSession session{"qrnc2-stereo"};
};

/// A started pipeline with the node, its sync on the host, and queues on every output.
struct Rig {
    explicit Rig(bool withDevice, const std::function<void(RTABMapVIO&)>& edit = {})
        : device(withDevice ? std::make_unique<RoomDevice>() : nullptr),
          p(device ? tavk::Pipeline(device->session.device) : tavk::Pipeline(false)),
          node(std::make_shared<Logged<RTABMapVIO>>()) {
        node->buildInternal();
        node->sync->setRunOnHost(true);
        if (edit) edit(*node);
        p.add(node);
        poses = node->transform.createOutputQueue(256, false);
        rects = node->passthroughRect.createOutputQueue(256, false);
        depths = node->passthroughDepth.createOutputQueue(256, false);
        features = node->passthroughFeatures.createOutputQueue(256, false);
        p.start();
    }
    ~Rig() { p.stop(); }

    /// Sends frame i of the trajectory (IMU up to its time first, from another thread) and waits
    /// until the node has handled it: the first frame by its initialisation line, later frames
    /// by their passthrough.
    void feed(const Trajectory& trajectory, int i, bool withImu, const std::function<void(ImgFrame&)>& rectEdit = {}) {
        const Pinhole cam;
        const double t = trajectory.frameTime(i);
        if (withImu) {
            std::vector<ImuSample> chunk;
            for (const auto& s : imu)
                if (s.time > sentImuUntil && s.time <= t + 1e-9) chunk.push_back(s);
            sentImuUntil = t + 1e-9;
            std::async(std::launch::async, [&] { node->imu.send(imuMessage(chunk)); }).get();
        }
        const auto r = render(cam, trajectory.at(t), trajectory.textured(i));
        auto rect = frameMessage(r.grey, ImgFrame::Type::GRAY8, i, t);
        if (rectEdit) rectEdit(*rect);
        node->rect.send(rect);
        node->depth.send(frameMessage(r.depth, ImgFrame::Type::RAW16, i, t));
        if (!initialised) {
            ASSERT_TRUE(node->waitFor("RTABMapVIO initialised", 1));
            initialised = true;
            return;
        }
        bool timedOut = false;
        const auto passed = rects->get<ImgFrame>(20s, timedOut);
        ASSERT_FALSE(timedOut) << "frame " << i;
        ASSERT_EQ(passed->getSequenceNum(), i);
    }

    /// Every pose published so far, by frame index (from its device timestamp).
    std::vector<std::pair<int, Pose>> drainPoses(const Trajectory& trajectory,
                                                 std::vector<cv::Vec3d>* velocities = nullptr) {
        std::vector<std::pair<int, Pose>> out;
        while (auto m = poses->tryGet<tavk::Odometry>()) {
            const double t = std::chrono::duration<double>(m->getTimestampDevice().time_since_epoch()).count();
            Pose pose;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) pose.R(r, c) = m->transform.matrix[r][c];
                pose.t[r] = m->transform.matrix[r][3];
            }
            out.emplace_back(int(std::lround(t * trajectory.fps)), pose);
            if (velocities) velocities->emplace_back(m->velocity.x, m->velocity.y, m->velocity.z);
        }
        return out;
    }

    std::unique_ptr<RoomDevice> device;
    tavk::Pipeline p;
    std::shared_ptr<Logged<RTABMapVIO>> node;
    std::shared_ptr<tavk::MessageQueue> poses, rects, depths, features;
    std::vector<ImuSample> imu;
    double sentImuUntil = -1;
    bool initialised = false;
};

TEST(RTABMapVIONode, SmoothWalkMatchesGroundTruthWithAndWithoutImu) {
    const Trajectory smooth;
    double ateWithout = 0;
    for (bool withImu : {false, true}) {
        SCOPED_TRACE(withImu ? "with IMU" : "without IMU");
        Rig rig(true);
        rig.imu = imuSamples(smooth, imuFromCamera, 200, smooth.frameTime(smooth.frames));
        rig.feed(smooth, 0, withImu);
        rig.feed(smooth, 1, withImu);
        // The first group only initialised the node; the second gave one message on each output.
        EXPECT_EQ(rig.poses->getSize(), 1u);  // sent before the rect passthrough
        bool timedOut = false;
        const auto depth = rig.depths->get<ImgFrame>(20s, timedOut);  // sent after it
        ASSERT_FALSE(timedOut);
        EXPECT_EQ(depth->getSequenceNum(), 1);
        for (int i = 2; i < smooth.frames; ++i) rig.feed(smooth, i, withImu);
        std::vector<cv::Vec3d> velocities;
        const auto poses = rig.drainPoses(smooth, &velocities);
        ASSERT_EQ(poses.size(), std::size_t(smooth.frames - 1));
        EXPECT_EQ(poses.front().first, 1);
        // Odometry starts at the first processed frame (frame 1), at the identity.
        const auto e = trajectoryError(smooth, poses, 1);
        std::cout << "node ATE " << e.ate * 1000 << " mm, RPE " << e.rpeTranslation * 1000 << " mm/frame, rotation "
                  << e.maxRotation * 180 / CV_PI << " deg\n";
        EXPECT_LT(e.ate, 0.02);
        EXPECT_LT(e.rpeTranslation, 0.004);
        EXPECT_LT(e.maxRotation, 0.6 * CV_PI / 180);
        // Velocities in the optical frame of the first pose, as the scene moves.
        for (std::size_t k = 5; k < poses.size(); k += 10) {
            const auto truth = smooth.velocity(smooth.frameTime(poses[k].first), 1);
            // One frame's motion over 40 ms: 2 mm of noise is 0.05 m/s.
            EXPECT_LT(cv::norm(velocities[k] - truth), 0.1) << poses[k].first;
        }
        if (!withImu)
            ateWithout = e.ate;
        else
            EXPECT_LE(e.ate, ateWithout * 1.5 + 0.001);  // the IMU makes it no worse
        EXPECT_EQ(rig.node->count("odometry lost"), 0u);
        EXPECT_TRUE(rig.node->waitFor("RTABMapVIO odometry back-end: tarvik KLT/PnP visual odometry", 1));
    }
}

TEST(RTABMapVIONode, LostFramesPublishNoPose) {
    struct Case {
        const char* name;
        Trajectory trajectory;
        bool withImu;
        std::vector<int> lost;
        bool oneStreak;
    };
    const Trajectory turn{Trajectory::Kind::FastTurn}, blank{Trajectory::Kind::Textureless};
    for (const auto& c :
         std::vector<Case>{{"fast turn with IMU", turn, true, {}, false},
                           {"fast turn without IMU", turn, false, {20}, false},
                           {"textureless stretch", blank, false, {25, 26, 27, 28, 29, 30, 31, 32}, true}}) {
        SCOPED_TRACE(c.name);
        Rig rig(true);
        rig.imu = imuSamples(c.trajectory, imuFromCamera, 200, c.trajectory.frameTime(c.trajectory.frames));
        const int frames = c.lost.empty() ? 30 : c.lost.back() + 3;
        for (int i = 0; i < frames; ++i) rig.feed(c.trajectory, i, c.withImu);
        const auto poses = rig.drainPoses(c.trajectory);
        std::vector<int> published;
        for (const auto& [i, p] : poses) published.push_back(i);
        for (int i : c.lost) EXPECT_EQ(std::count(published.begin(), published.end(), i), 0) << i;
        if (c.lost.empty()) {
            EXPECT_EQ(published.size(), std::size_t(frames - 1));
            EXPECT_EQ(rig.node->count("odometry lost"), 0u);
        } else {
            EXPECT_TRUE(rig.node->waitFor("odometry lost"));
            if (c.oneStreak) {
                EXPECT_EQ(rig.node->count("odometry lost"), 1u);  // one warning per streak
            }
        }
        std::vector<std::pair<int, Pose>> tracked;
        for (const auto& entry : poses)
            if (entry.first < 20) tracked.push_back(entry);
        EXPECT_LT(trajectoryError(c.trajectory, tracked, 1).ate, 0.02);
    }
}

TEST(RTABMapVIONode, ConfigurationAfterStart) {
    const Trajectory smooth;
    Rig rig(true, [](RTABMapVIO& n) {
        n.setParams({{"Vis/MaxFeatures", "300"}, {"Odom/NoSuchKey", "1"}, {"Another/Unknown", "x"}});
        EXPECT_THROW(n.reset(), std::runtime_error);  // no odometry before the first group
    });
    for (int i = 0; i < 4; ++i) rig.feed(smooth, i, false);
    ASSERT_TRUE(rig.node->waitFor("unknown odometry parameter \"Another/Unknown\""));
    EXPECT_EQ(rig.node->count("unknown odometry parameter \"Odom/NoSuchKey\""), 1u);
    EXPECT_EQ(rig.node->count("unknown odometry parameter \"Another/Unknown\""), 1u);

    // Parameters read only at creation: a value that would not even parse changes nothing now.
    rig.node->setParams({{"Vis/MaxFeatures", "not a number"}});
    rig.feed(smooth, 4, false);

    // Reset with an empty pointer: identity at the next frame.
    rig.node->reset();
    rig.feed(smooth, 5, false);
    auto poses = rig.drainPoses(smooth);
    ASSERT_EQ(poses.size(), 5u);
    EXPECT_LT(rotationAngle(poses.back().second.R), 1e-6);
    EXPECT_LT(cv::norm(poses.back().second.t), 1e-6);

    // A new local transform changes only the output conversion: with the identity the output is
    // the body-frame pose of the same motion.
    auto identity = std::make_shared<tavk::TransformData>();
    rig.node->setLocalTransform(identity);
    rig.feed(smooth, 6, false);
    poses = rig.drainPoses(smooth);
    ASSERT_EQ(poses.size(), 1u);
    const Pose optical = smooth.relative(6, 5);
    const cv::Matx33d O(0, 0, 1, -1, 0, 0, 0, -1, 0);  // body from optical
    EXPECT_LT(cv::norm(poses[0].second.t - O * optical.t), 0.004);
    EXPECT_LT(rotationAngle((O * optical.R * O.t()).t() * poses[0].second.R), 0.01);
    EXPECT_EQ(rig.node->count("Node threw exception"), 0u);
}

TEST(RTABMapVIONode, TrackedFeaturesAreUsedAndPassedThrough) {
    const Trajectory smooth;
    Rig rig(true, [](RTABMapVIO& n) { n.setUseFeatures(true); });
    for (int i = 0; i < 8; ++i) {
        rig.feed(smooth, i, false, [&](ImgFrame& rect) {
            auto tracked = std::make_shared<tavk::TrackedFeatures>();
            std::vector<cv::Point2f> corners;
            cv::goodFeaturesToTrack(rect.getCvFrame(), corners, 200, 0.01, 8);
            for (const auto& c : corners) {
                tavk::TrackedFeature f;
                f.position = {c.x, c.y};
                tracked->trackedFeatures.push_back(f);
            }
            tracked->setTimestamp(rect.getTimestamp());
            tracked->setTimestampDevice(rect.getTimestampDevice());
            tracked->setSequenceNum(rect.getSequenceNum());
            rig.node->features.send(tracked);
        });
    }
    // The features go out after the depth passthrough that feed() waits for: wait for each.
    for (int i = 1; i < 8; ++i) {
        bool timedOut = false;
        rig.features->get<tavk::TrackedFeatures>(20s, timedOut);
        EXPECT_FALSE(timedOut) << i;
    }
    EXPECT_EQ(rig.features->getSize(), 0u);
    const auto poses = rig.drainPoses(smooth);
    ASSERT_EQ(poses.size(), 7u);
    EXPECT_LT(trajectoryError(smooth, poses, 1).ate, 0.01);
}

TEST(RTABMapVIONode, WithoutDefaultDeviceStopsWithAClearError) {
    Rig rig(false);
    const Trajectory smooth;
    const auto r = render(Pinhole{}, smooth.at(0));
    rig.node->rect.send(frameMessage(r.grey, ImgFrame::Type::GRAY8, 0, 0));
    rig.node->depth.send(frameMessage(r.depth, ImgFrame::Type::RAW16, 0, 0));
    EXPECT_TRUE(rig.node->waitFor("RTABMapVIO needs the pipeline's default device", 1));
}

}  // namespace
