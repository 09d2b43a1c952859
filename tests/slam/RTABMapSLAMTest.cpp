// The RTABMapSLAM node end to end: rendered rect and depth frames through its Sync inputs,
// odometry poses on `odom`, the calibration read from an emulated device, and the node's clock
// replaced so the update period and the periodic save are stepped by the test.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "LoopScene.hpp"
#include "support/EmulatedSession.hpp"
#include "support/NodeLog.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MapData.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"
#include "tavk/pipeline/datatype/TransformData.hpp"
#include "tavk/pipeline/node/host/RTABMapSLAM.hpp"
#include "tavk/slam/RTABMapConversions.hpp"

namespace {

using namespace slamtest;
using namespace std::chrono_literals;
using tavk::CameraBoardSocket;
using tavk::ImgFrame;
using tavk::OdometryTransform;
using tavk::node::RTABMapSLAM;
using testsupport::Logged;

tavk::CalibrationHandler roomCalibration(const Pinhole& cam) {
    tavk::CalibrationHandler c;
    const std::vector<std::vector<float>> K{
        {float(cam.fx), 0, float(cam.cx)}, {0, float(cam.fy), float(cam.cy)}, {0, 0, 1}};
    const std::vector<std::vector<float>> I{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (auto s : {CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C})
        c.setCameraIntrinsics(s, K, cam.width, cam.height);
    c.setCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C, I, {-7.5f, 0, 0}, {-7.5f, 0, 0});
    return c;
}

std::shared_ptr<ImgFrame> frameMessage(const cv::Mat& image, ImgFrame::Type type, int sequence, double time) {
    auto f = std::make_shared<ImgFrame>();
    f->setType(type);
    f->setSize(std::uint32_t(image.cols), std::uint32_t(image.rows));
    f->setStride(std::uint32_t(image.cols * image.elemSize()));
    f->setData(std::vector<std::uint8_t>(image.data, image.data + image.total() * image.elemSize()));
    f->setInstanceNum(std::uint32_t(CameraBoardSocket::CAM_B));
    f->setSequenceNum(sequence);
    const auto at = ImgFrame::SteadyTime(std::chrono::nanoseconds(std::llround(time * 1e9)));
    f->setTimestamp(at);
    f->setTimestampDevice(at);
    return f;
}

OdometryTransform fromMessage(const tavk::TransformData& m) {
    return tavk::getRTABMapTransform(m.transform);
}

bool near(const OdometryTransform& a, const OdometryTransform& b, float tolerance = 1e-5f) {
    for (std::size_t i = 0; i < 12; ++i)
        if (std::abs(a.data[i] - b.data[i]) > tolerance) return false;
    return true;
}

struct RoomDevice {
    RoomDevice() { session.device->setCalibration(roomCalibration(Pinhole{})); }
    tavk::test::ProfileSession session{"qrnc2-stereo"};
};

/// A started pipeline with the node (its clock in the test's hands) and queues on its outputs.
struct Rig {
    explicit Rig(const std::function<void(RTABMapSLAM&)>& edit = {}, bool testClock = true)
        : device(std::make_unique<RoomDevice>()),
          p(device->session.device),
          node(std::make_shared<Logged<RTABMapSLAM>>()) {
        node->buildInternal();
        if (testClock)
            node->setClock(
                [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now.load())); });
        node->setParams(scene.parameters());
        node->setLocalTransform(tavk::rtabmapToTransformData(scene.mount()));
        if (edit) edit(*node);
        p.add(node);
        poses = node->transform.createOutputQueue(512, false);
        corrections = node->odomCorrection.createOutputQueue(512, false);
        odometry = node->passthroughOdom.createOutputQueue(512, false);
        obstacles = node->obstaclePCL.createOutputQueue(512, false);
        ground = node->groundPCL.createOutputQueue(512, false);
        grids = node->occupancyGridMap.createOutputQueue(512, false);
        rects = node->passthroughRect.createOutputQueue(512, false);
        features = node->passthroughFeatures.createOutputQueue(512, false);
        depths = node->passthroughDepth.createOutputQueue(512, false);
        p.start();
    }
    ~Rig() { p.stop(); }

    /// Sends the rendering of loop frame i and waits for its passthrough; the first group also
    /// waits until the map has started.
    void feed(int i, bool withFeatures = false) {
        const auto r = scene.render(i);
        const double t = 0.1 * ++sent;
        if (withFeatures) {
            // Tracked corners of the rect frame, grouped with it by the Sync subnode.
            auto tracked = std::make_shared<tavk::TrackedFeatures>();
            std::vector<cv::Point2f> corners;
            cv::goodFeaturesToTrack(r.grey, corners, 300, 0.01, 8);
            for (const auto& c : corners) {
                tavk::TrackedFeature f;
                f.position = {c.x, c.y};
                tracked->trackedFeatures.push_back(f);
            }
            const auto at = ImgFrame::SteadyTime(std::chrono::nanoseconds(std::llround(t * 1e9)));
            tracked->setTimestamp(at);
            tracked->setTimestampDevice(at);
            tracked->setSequenceNum(sent);
            node->features.send(tracked);
        }
        node->rect.send(frameMessage(r.grey, ImgFrame::Type::GRAY8, sent, t));
        node->depth.send(frameMessage(r.depth, ImgFrame::Type::RAW16, sent, t));
        bool timedOut = false;
        const auto passed = rects->get<ImgFrame>(20s, timedOut);
        ASSERT_FALSE(timedOut) << "frame " << i;
        ASSERT_EQ(passed->getSequenceNum(), sent);
        depths->get<ImgFrame>(20s, timedOut);
        ASSERT_FALSE(timedOut);
        if (sent == 1) {
            ASSERT_TRUE(node->waitFor("RTABMapSLAM initialised"));
        }
    }

    /// Sends an odometry pose and returns the corrected pose answered at once.
    OdometryTransform pose(const OdometryTransform& odom) {
        auto message = tavk::rtabmapToTransformData(odom);
        node->odom.send(message);
        const auto corrected = poses->tryGet<tavk::TransformData>();
        const auto correction = corrections->tryGet<tavk::TransformData>();
        const auto passed = odometry->tryGet<tavk::TransformData>();
        EXPECT_TRUE(corrected && correction && passed);
        if (!corrected || !correction || !passed) return {};
        EXPECT_EQ(passed, message);  // unchanged, the very message
        lastCorrection = fromMessage(*correction);
        return fromMessage(*corrected);
    }

    void advance(std::int64_t nanoseconds) { now += nanoseconds; }

    /// Waits for the obstacle cloud of an accepted update.
    std::shared_ptr<tavk::PointCloudData> nextObstacles() {
        bool timedOut = false;
        auto cloud = obstacles->get<tavk::PointCloudData>(20s, timedOut);
        return timedOut ? nullptr : cloud;
    }
    /// True when nothing was published for a while (the loop re-reads the clock every ms).
    bool quiet() {
        std::this_thread::sleep_for(150ms);
        return obstacles->getSize() == 0 && ground->getSize() == 0 && grids->getSize() == 0;
    }

    LoopScene scene;
    std::atomic<std::int64_t> now{1'000'000'000'000};
    std::unique_ptr<RoomDevice> device;
    tavk::Pipeline p;
    std::shared_ptr<Logged<RTABMapSLAM>> node;
    std::shared_ptr<tavk::MessageQueue> poses, corrections, odometry, obstacles, ground, grids, rects, depths, features;
    int sent = 0;
    OdometryTransform lastCorrection;
};

TEST(RTABMapSLAMNode, UpdateTimingFreshDataAndPublishSwitches) {
    Rig rig;
    rig.feed(0);  // initialises the node: passed through, not stored
    // Before any update the correction is the identity, and the map pose the odometry pose.
    const auto start = rig.scene.truth(0);
    EXPECT_TRUE(near(rig.pose(start), start));
    EXPECT_TRUE(near(rig.lastCorrection, OdometryTransform::getIdentity()));
    // Periods pass, but with no fresh group nothing is submitted.
    rig.advance(10'000'000'000);
    EXPECT_TRUE(rig.quiet());
    // A fresh group is submitted at once, the period being over.
    rig.feed(1);
    rig.pose(rig.scene.truth(1));
    ASSERT_TRUE(rig.nextObstacles());
    bool timedOut = false;
    EXPECT_TRUE(rig.ground->get<tavk::PointCloudData>(20s, timedOut));
    EXPECT_TRUE(rig.grids->get<tavk::MapData>(20s, timedOut));

    struct Case {
        float hertz;
        std::int64_t periodMs;
    };
    int frame = 2;
    for (const auto& c : {Case{1.0f, 1000}, Case{3.0f, 333}, Case{0.5f, 2000}}) {
        SCOPED_TRACE(c.hertz);
        rig.node->setUpdateFrequency(c.hertz);
        rig.feed(frame);
        rig.pose(rig.scene.truth(frame++));
        rig.advance(c.periodMs * 1'000'000);  // exactly one period: not yet
        EXPECT_TRUE(rig.quiet());
        rig.advance(1);
        EXPECT_TRUE(rig.nextObstacles());
        rig.ground->get<tavk::PointCloudData>(20s, timedOut);
        rig.grids->get<tavk::MapData>(20s, timedOut);
    }

    // Switches stop only their own outputs; the cloud map keeps being updated.
    rig.node->setPublishGrid(false);
    rig.node->setPublishObstacleCloud(false);
    rig.feed(frame);
    rig.pose(rig.scene.truth(frame++));
    rig.advance(2'000'000'001);
    const auto firstGround = rig.ground->get<tavk::PointCloudData>(20s, timedOut);
    ASSERT_FALSE(timedOut);
    EXPECT_TRUE(rig.obstacles->getSize() == 0);
    EXPECT_TRUE(rig.grids->getSize() == 0);
    rig.node->setPublishGrid(true);
    rig.node->setPublishObstacleCloud(true);
    rig.feed(frame);
    rig.pose(rig.scene.truth(frame++));
    rig.advance(2'000'000'001);
    ASSERT_TRUE(rig.nextObstacles());
    EXPECT_TRUE(rig.grids->get<tavk::MapData>(20s, timedOut));
    const auto laterGround = rig.ground->get<tavk::PointCloudData>(20s, timedOut);
    ASSERT_FALSE(timedOut);
    EXPECT_GT(laterGround->getPoints().size(), firstGround->getPoints().size());
}

TEST(RTABMapSLAMNode, TrackedFeaturesArePassedThroughAndDescribed) {
    Rig rig([](RTABMapSLAM& n) { n.setUseFeatures(true); });
    rig.feed(0, true);  // initialises, and is passed through with its features
    rig.feed(1, true);
    rig.pose(rig.scene.truth(1));
    rig.advance(1'000'000'001);
    const auto cloud = rig.nextObstacles();
    ASSERT_TRUE(cloud);
    EXPECT_GT(cloud->getPointsRGB().size(), 100u);
    EXPECT_EQ(rig.features->getSize(), 2u);
}

/// CPU time of this process's threads whose names start with `name` (user + system, in clock ticks of the kernel);
/// -1 when there is no such thread.
double threadCpuSeconds(const std::string& name) {
    double total = -1;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName.rfind(name, 0) != 0) continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        // After the name: state (3) ... utime (14), stime (15).
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stol(field);
        total = std::max(total, 0.0) + double(ticks) / double(sysconf(_SC_CLK_TCK));
    }
    return total;
}

TEST(RTABMapSLAMNode, TheLoopSleepsBetweenUpdates) {
    // The steady clock itself: after an update the loop has nothing to do for a second, and
    // must not spin through it (a spinning loop takes a whole core).
    Rig rig({}, false);
    rig.feed(0);
    rig.feed(1);
    rig.pose(rig.scene.truth(1));
    ASSERT_TRUE(rig.nextObstacles());  // one period after the initialisation
    const std::string thread = std::string(rig.node->getName()) + "(";  // node threads are "Name(id)"
    const double before = threadCpuSeconds(thread);
    ASSERT_GE(before, 0) << "no thread named " << thread;
    std::this_thread::sleep_for(800ms);
    const double used = threadCpuSeconds(thread) - before;
    std::cout << "CPU time of the node thread over 800 ms of waiting: " << used * 1000 << " ms\n";
    EXPECT_LT(used, 0.15);
}

TEST(RTABMapSLAMNode, ConfigurationAndRefusals) {
    auto node = std::make_shared<RTABMapSLAM>();
    node->buildInternal();
    // The local transform is the optical rotation itself.
    const auto local = node->getLocalTransform();
    const std::array<std::array<double, 4>, 4> O{{{0, 0, 1, 0}, {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}};
    EXPECT_EQ(local->transform.matrix, O);
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e-9f})
        EXPECT_THROW(node->setUpdateFrequency(bad), std::invalid_argument) << bad;
    node->setUpdateFrequency(3.0f);
    // Saving needs a path, and a map.
    EXPECT_THROW(node->saveDatabase(), std::runtime_error);
    ScratchFolder folder;
    node->setDatabasePath(folder.file("map.db"));
    EXPECT_THROW(node->saveDatabase(), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(folder.file("map.db")));
    EXPECT_NO_THROW(node->triggerNewMap());
}

TEST(RTABMapSLAMNode, PeriodicSavesAndSaveErrors) {
    ScratchFolder folder;
    const auto path = folder.file("periodic.db");
    Rig rig([&](RTABMapSLAM& n) {
        n.setDatabasePath(path);
        n.setSaveDatabasePeriodically(true);
    });
    rig.feed(0);
    rig.feed(1);
    rig.pose(rig.scene.truth(1));
    rig.advance(30'000'000'000);  // the update is due, the save not yet
    ASSERT_TRUE(rig.nextObstacles());
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(rig.node->count("Database saved at"), 0u);
    rig.advance(1);
    ASSERT_TRUE(rig.node->waitFor("Database saved at " + path));
    EXPECT_EQ(sqliteIntegrity(path), "ok");

    // With the path gone, a periodic save is refused with a warning, not reported as done.
    rig.node->setDatabasePath("");
    rig.advance(30'000'000'001);
    ASSERT_TRUE(rig.node->waitFor("no database path is set"));
    EXPECT_EQ(rig.node->count("Database saved at"), 1u);

    // A save that cannot be written is an error for the caller; the map goes on.
    ReadOnlyFolder readOnly;
    ASSERT_FALSE(readOnly.writable()) << "cannot make a read-only folder here";
    rig.node->setDatabasePath(readOnly.path + "/map.db");
    EXPECT_THROW(rig.node->saveDatabase(), std::runtime_error);
    rig.node->setDatabasePath(folder.file("later.db"));
    EXPECT_NO_THROW(rig.node->saveDatabase());
    EXPECT_EQ(sqliteIntegrity(folder.file("later.db")), "ok");
}

/// The map's occupancy grid cells of one grey level, as map-frame centres.
std::vector<cv::Point2f> gridCells(const tavk::MapData& map, int grey, float cell) {
    const cv::Mat image = map.map.getCvFrame();
    std::vector<cv::Point2f> out;
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            if (image.at<std::uint8_t>(r, c) == grey)
                out.emplace_back(map.minX + (c + 0.5f) * cell, map.minY + (image.rows - 1 - r + 0.5f) * cell);
    return out;
}

double share(std::size_t part, std::size_t whole) {
    return whole ? double(part) / double(whole) : 0.0;
}

TEST(RTABMapSLAMNode, LoopWithDriftingOdometryMapsTheRoomAndReloads) {
    ScratchFolder folder;
    const auto path = folder.file("loop.db");
    std::shared_ptr<tavk::MapData> lastGrid;
    LoopScene scene;
    const auto odometry = scene.driftingOdometry();
    {
        Rig rig([&](RTABMapSLAM& n) { n.setDatabasePath(path); });
        rig.feed(0);  // initialises
        std::shared_ptr<tavk::PointCloudData> obstacleCloud, groundCloud;
        for (int i = 0; i < scene.frames(); ++i) {
            rig.feed(i);
            rig.pose(odometry[std::size_t(i)]);
            rig.advance(1'000'000'001);
            obstacleCloud = rig.nextObstacles();
            ASSERT_TRUE(obstacleCloud) << "frame " << i;
            bool timedOut = false;
            groundCloud = rig.ground->get<tavk::PointCloudData>(20s, timedOut);
            lastGrid = rig.grids->get<tavk::MapData>(20s, timedOut);
            ASSERT_FALSE(timedOut);
        }
        EXPECT_TRUE(rig.node->waitFor("Loop closure detected! last loop closure id = "));

        // Back at the start: the map pose of the last odometry pose against the odometry's own.
        const auto truth = scene.truth(scene.steps);
        const double uncorrected = translationError(odometry.back(), truth);
        const double corrected = translationError(rig.pose(odometry.back()), truth);
        std::cout << "loop end error through the node: odometry " << uncorrected * 1000 << " mm, map "
                  << corrected * 1000 << " mm\n";
        EXPECT_GT(uncorrected, 0.2);
        EXPECT_LT(corrected, 0.1 * uncorrected);

        // Obstacles on the walls, ground on the floor, within 15 cm (the optimised walk's own
        // error midway round the loop is a few centimetres).
        const auto obstacles = obstacleCloud->getPointsRGB();
        std::size_t onWalls = 0;
        for (const auto& p : obstacles) onWalls += scene.wallDistance(scene.toRoom(p.x, p.y, p.z)) < 0.15;
        ASSERT_GT(obstacles.size(), 200u);
        EXPECT_GT(share(onWalls, obstacles.size()), 0.95);
        const auto groundPoints = groundCloud->getPointsRGB();
        std::size_t onFloor = 0;
        for (const auto& p : groundPoints) {
            const auto q = scene.toRoom(p.x, p.y, p.z);
            onFloor += std::abs(q[2] - scene.floorZ()) < 0.15 && scene.insideRoom(q, 0.15);
        }
        ASSERT_GT(groundPoints.size(), 200u);
        EXPECT_GT(share(onFloor, groundPoints.size()), 0.95);
        // Colour from the image, alpha 255.
        EXPECT_EQ(obstacles.front().a, 255);

        // The grid: occupied cells on the walls (every wall seen), free cells inside the room.
        ASSERT_TRUE(lastGrid);
        const float cell = 0.05f;
        const auto occupied = gridCells(*lastGrid, 0, cell);
        const auto freeCells = gridCells(*lastGrid, 255, cell);
        std::size_t occupiedOnWalls = 0, freeInside = 0;
        std::array<int, 4> perWall{};
        const Room room;
        for (const auto& c : occupied) {
            const auto q = scene.toRoom(c.x, c.y, 0);
            if (scene.wallDistance(q) < 0.15 + cell) ++occupiedOnWalls;
            perWall[0] += std::abs(q[0] - room.lo[2]) < 0.2;
            perWall[1] += std::abs(q[0] - room.hi[2]) < 0.2;
            perWall[2] += std::abs(-q[1] - room.lo[0]) < 0.2;
            perWall[3] += std::abs(-q[1] - room.hi[0]) < 0.2;
        }
        for (const auto& c : freeCells) freeInside += scene.insideRoom(scene.toRoom(c.x, c.y, 0), 0.1);
        ASSERT_GT(occupied.size(), 100u);
        EXPECT_GT(share(occupiedOnWalls, occupied.size()), 0.95);
        for (int w = 0; w < 4; ++w) EXPECT_GT(perWall[std::size_t(w)], 10) << "wall " << w;
        EXPECT_GT(share(freeInside, freeCells.size()), 0.99);
        EXPECT_GT(freeCells.size(), occupied.size());

        rig.node->saveDatabase();
        EXPECT_EQ(sqliteIntegrity(path), "ok");
    }

    // A new node over the saved map: back at the start with new odometry, its first keyframe
    // closes a loop with the loaded walk, so the map pose is the loaded start again and the grid
    // is the saved one.
    Rig rig([&](RTABMapSLAM& n) { n.setDatabasePath(path); });
    rig.feed(0);
    rig.feed(0);
    rig.pose(OdometryTransform::getIdentity());
    rig.advance(1'000'000'001);
    ASSERT_TRUE(rig.nextObstacles());
    bool timedOut = false;
    const auto grid = rig.grids->get<tavk::MapData>(20s, timedOut);
    ASSERT_FALSE(timedOut);
    const auto mapPose = rig.pose(OdometryTransform::getIdentity());
    EXPECT_LT(translationError(mapPose, OdometryTransform::getIdentity()), 0.05);
    EXPECT_NEAR(grid->minX, lastGrid->minX, 0.1);
    EXPECT_NEAR(grid->minY, lastGrid->minY, 0.1);
    const auto before = gridCells(*lastGrid, 0, 0.05f), after = gridCells(*grid, 0, 0.05f);
    EXPECT_NEAR(double(after.size()), double(before.size()), 0.1 * double(before.size()));
}

TEST(RTABMapSLAMNode, SaveOnCloseWithoutPathWritesItsOwnTemporaryFile) {
    std::shared_ptr<testsupport::LineSink> sink;
    {
        Rig rig([](RTABMapSLAM& n) { n.setSaveDatabaseOnClose(true); });
        sink = rig.node->sink;
        rig.feed(0);
        rig.feed(1);
        rig.pose(rig.scene.truth(1));
        rig.advance(1'000'000'001);
        ASSERT_TRUE(rig.nextObstacles());
    }
    ASSERT_TRUE(sink->waitFor("Saving database at "));
    std::string path;
    for (const auto& line : sink->lines())
        if (const auto at = line.find("Saving database at "); at != std::string::npos)
            path = line.substr(at + std::string("Saving database at ").size());
    EXPECT_NE(path, "/tmp/rtabmap.db");
    EXPECT_NE(path.find("rtabmap-"), std::string::npos) << path;
    EXPECT_EQ(sqliteIntegrity(path), "ok");
    std::filesystem::remove(path);
}

TEST(RTABMapSLAMNode, GroupsPosesAndTheLoopOnThreeThreads) {
    // The real clock, fast updates: groups and poses from their own threads while the application
    // reconfigures, saves and starts new maps.
    ScratchFolder folder;
    auto rig = std::make_unique<Rig>([&](RTABMapSLAM& n) {
        n.setDatabasePath(folder.file("busy.db"));
        n.setClock([] { return std::chrono::steady_clock::now(); });
        n.setUpdateFrequency(50.0f);
    });
    rig->feed(0);
    std::atomic<bool> done{false};
    std::thread groups([&] {
        int sequence = 1000;
        for (int i = 1; !done; i = i % rig->scene.steps + 1) {
            const auto r = rig->scene.render(i);
            ++sequence;
            rig->node->rect.send(frameMessage(r.grey, ImgFrame::Type::GRAY8, sequence, 0.01 * sequence));
            rig->node->depth.send(frameMessage(r.depth, ImgFrame::Type::RAW16, sequence, 0.01 * sequence));
            std::this_thread::sleep_for(5ms);
        }
    });
    std::thread poses([&] {
        for (int i = 1; !done; i = i % rig->scene.steps + 1) {
            rig->node->odom.send(tavk::rtabmapToTransformData(rig->scene.truth(i)));
            std::this_thread::sleep_for(2ms);
        }
    });
    for (int k = 0; k < 6; ++k) {
        std::this_thread::sleep_for(150ms);
        rig->node->setPublishGrid(k % 2 == 0);
        rig->node->setUpdateFrequency(k % 2 ? 50.0f : 30.0f);
        if (k == 2) rig->node->triggerNewMap();
        if (k == 4) {
            EXPECT_NO_THROW(rig->node->saveDatabase());
        }
    }
    EXPECT_GT(rig->obstacles->getSize(), 0u);
    EXPECT_GT(rig->poses->getSize(), 0u);
    // The pipeline and node go while the threads still send: the node's loop is joined first.
    done = true;
    groups.join();
    poses.join();
    rig.reset();
    EXPECT_EQ(sqliteIntegrity(folder.file("busy.db")), "ok");
}

TEST(RTABMapSLAMNode, DestroyedWhileRunningJoinsItsThread) {
    auto node = std::make_shared<Logged<RTABMapSLAM>>();
    node->buildInternal();
    node->setSaveDatabaseOnClose(true);  // no map was made, so nothing is saved
    node->start();
    ASSERT_TRUE(node->waitFor("RTABMapSLAM map back-end"));
    auto sink = node->sink;
    node->odom.send(tavk::rtabmapToTransformData(OdometryTransform::getIdentity()));
    node->triggerNewMap();  // handed to the running loop, which answers
    node.reset();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(sink->contains("Saving database at"));
}

}  // namespace
