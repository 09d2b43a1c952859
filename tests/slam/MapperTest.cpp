// The mapper behind the SLAM node, without the pipeline: its update timing rules, loop closures on
// the rendered loop with drifting odometry, and its map database (checked by the sqlite3 command,
// reloaded, and refused in a read-only folder).
#include <gtest/gtest.h>

#include <filesystem>

#include "LoopScene.hpp"
#include "PlainMapper.hpp"
#include "slam/MapDatabase.hpp"
#include "slam/MapperBackend.hpp"
#include "slam/UpdateTiming.hpp"

namespace {

using namespace slamtest;
using tavk::OdometryTransform;
using tavk::impl::createMapperBackend;
using tavk::impl::MapperBackend;

TEST(SlamTiming, PeriodsAndStrictDeadlines) {
    struct Case {
        float hertz;
        std::int64_t periodMs;
    };
    for (const auto& c : {Case{1.0f, 1000}, Case{3.0f, 333}, Case{0.5f, 2000}, Case{30.0f, 33}}) {
        SCOPED_TRACE(c.hertz);
        const auto period = tavk::impl::updatePeriodNanoseconds(c.hertz);
        EXPECT_EQ(period, c.periodMs * 1000000);
        const std::int64_t last = 5'000'000'000;
        EXPECT_FALSE(tavk::impl::updateDue(last + period, last, period));
        EXPECT_TRUE(tavk::impl::updateDue(last + period + 1, last, period));
    }
    // Saves: strictly more than the period in seconds.
    EXPECT_FALSE(tavk::impl::saveDue(30'000'000'000, 0, 30.0));
    EXPECT_TRUE(tavk::impl::saveDue(30'000'000'001, 0, 30.0));
    EXPECT_TRUE(tavk::impl::saveDue(tavk::impl::saveDeadline(7, 30.0), 7, 30.0));
    EXPECT_FALSE(tavk::impl::saveDue(tavk::impl::saveDeadline(7, 30.0) - 1, 7, 30.0));
}

tavk::impl::MapperFrame frameOf(const LoopScene& scene, int i) {
    const auto r = scene.render(i);
    tavk::impl::MapperFrame f;
    f.image = r.grey;
    f.depth = r.depth;
    f.id = i;
    f.stamp = i * 0.1;
    f.camera = tavk::OdometryCameraModel{"room", scene.cam.fx, scene.cam.fy, scene.cam.cx, scene.cam.cy,
                                         scene.cam.width, scene.cam.height, scene.mount()};
    return f;
}

tavk::impl::PoseCovariance identityCovariance() {
    tavk::impl::PoseCovariance c{};
    for (std::size_t i = 0; i < 6; ++i) c[i * 7] = 1.0;
    return c;
}

/// The loop run once through a mapper, shared by the tests below.
struct LoopRun {
    LoopRun() {
        mapper = createMapperBackend();
        mapper->init(scene.parameters(), "");
        const auto odometry = scene.driftingOdometry();
        for (int i = 0; i < scene.frames(); ++i) {
            EXPECT_TRUE(mapper->process(frameOf(scene, i), odometry[std::size_t(i)], identityCovariance())) << i;
            if (mapper->loopClosureId() > 0) loops.push_back({i, mapper->loopClosureId()});
        }
        end = odometry.back();
    }
    LoopScene scene;
    std::unique_ptr<MapperBackend> mapper;
    std::vector<std::pair<int, int>> loops;
    OdometryTransform end;
};

LoopRun& loopRun() {
    static LoopRun run;
    return run;
}

TEST(Mapper, LoopClosuresCutTheDriftOfTheRenderedLoop) {
    auto& run = loopRun();
    ASSERT_FALSE(run.loops.empty()) << "no loop closure found";
    // Every closure joins the last stretch of the walk to its first.
    for (const auto& [at, with] : run.loops) {
        EXPECT_GE(at, run.scene.steps - 8) << with;
        EXPECT_LE(with, 8) << at;
    }
    const auto truth = run.scene.truth(run.scene.steps);
    const double uncorrected = translationError(run.end, truth);
    const double corrected = translationError(run.mapper->mapCorrection() * run.end, truth);
    std::cout << "loop end error: odometry " << uncorrected * 1000 << " mm, map " << corrected * 1000 << " mm, "
              << run.loops.size() << " loop closures\n";
    EXPECT_GT(uncorrected, 0.2);  // the drift is real
    EXPECT_LT(corrected, 0.1 * uncorrected);
    // The whole corrected walk stays near the circle.
    const auto poses = run.mapper->optimizedPoses();
    ASSERT_EQ(poses.size(), std::size_t(run.scene.frames()));
    double worst = 0;
    int index = 0;
    for (const auto& [id, pose] : poses) worst = std::max(worst, translationError(pose, run.scene.truth(index++)));
    EXPECT_LT(worst, 0.3 * uncorrected);
}

void expectSameGrid(const tavk::impl::LocalGrid& got, const tavk::impl::LocalGrid& want) {
    for (const auto& [a, b] : {std::pair{&got.ground, &want.ground}, std::pair{&got.obstacles, &want.obstacles},
                               std::pair{&got.empty, &want.empty}}) {
        ASSERT_EQ(a->size(), b->size());
        for (std::size_t c = 0; c < a->size(); ++c) {
            const auto &u = (*a)[c], &v = (*b)[c];
            ASSERT_TRUE(u.x == v.x && u.y == v.y && u.z == v.z && u.grey == v.grey) << "cell " << c;
        }
    }
}

// Two laps of the loop through the mapper and through the same work written with OpenCV and Ceres
// directly: the same loop closures at every update, the same local grids cell for cell, and the
// same poses (the plain one keeps its poses in double, the mapper in float).
TEST(Mapper, AgreesWithTheSameWorkDoneWithTheLibrariesDirectly) {
    LoopScene scene;
    const auto lap = scene.driftingOdometry();
    std::vector<OdometryTransform> odometry(lap.begin(), lap.end());
    for (int i = 1; i < scene.frames(); ++i) odometry.push_back(lap.back() * lap[std::size_t(i)]);
    auto mapper = createMapperBackend();
    mapper->init(scene.parameters(), "");
    PlainMapper plain;
    int loops = 0;
    for (std::size_t i = 0; i < odometry.size(); ++i) {
        SCOPED_TRACE(i);
        const auto frame = frameOf(scene, int(i) % scene.steps);
        ASSERT_TRUE(mapper->process(frame, odometry[i], identityCovariance()));
        EXPECT_EQ(mapper->loopClosureId(), plain.update(frame, odometry[i], identityCovariance()));
        loops += mapper->loopClosureId() > 0;
    }
    EXPECT_GT(loops, scene.steps);  // the whole second lap closes loops
    const auto poses = mapper->optimizedPoses();
    const auto plainPoses = plain.poses();
    ASSERT_EQ(poses.size(), plainPoses.size());
    double worst = 0;
    for (const auto& [id, pose] : poses) {
        worst = std::max(worst, translationError(pose, plainPoses[std::size_t(id - 1)]));
        const auto grid = mapper->localGrid(id);
        ASSERT_TRUE(grid);
        SCOPED_TRACE(id);
        expectSameGrid(*grid, plain.grid(id));
    }
    EXPECT_LT(worst, 1e-4);
}

// Cells too fine for the free cells' dense index (which then leaves them to a table) and coarse
// ones: the grids of a few frames are the same cell for cell as the plain loops make them.
TEST(Mapper, LocalGridsOfFineAndCoarseCellsAgreeWithPlainLoops) {
    LoopScene scene;
    const auto odometry = scene.driftingOdometry();
    for (const float cellSize : {0.002f, 0.2f}) {
        SCOPED_TRACE(cellSize);
        auto parameters = scene.parameters();
        parameters["Grid/CellSize"] = std::to_string(cellSize);
        auto mapper = createMapperBackend();
        mapper->init(parameters, "");
        PlainMapper plain(cellSize);
        for (const int i : {0, scene.steps / 3}) {
            const auto frame = frameOf(scene, i);
            ASSERT_TRUE(mapper->process(frame, odometry[std::size_t(i)], identityCovariance()));
            plain.update(frame, odometry[std::size_t(i)], identityCovariance());
            const auto grid = mapper->localGrid(mapper->lastKeyframeId());
            ASSERT_TRUE(grid);
            EXPECT_FALSE(grid->empty.empty());
            expectSameGrid(*grid, plain.grid(mapper->lastKeyframeId()));
        }
    }
}

TEST(MapDatabase, WrittenSoundAndReloadedWithTheSamePoses) {
    auto& run = loopRun();
    ScratchFolder folder;
    const auto path = folder.file("map.db");
    const auto poses = run.mapper->optimizedPoses();
    const auto correction = run.mapper->mapCorrection();
    const auto lastGrid = run.mapper->localGrid(run.mapper->lastKeyframeId());
    ASSERT_TRUE(lastGrid);

    run.mapper->close(true, path);
    EXPECT_EQ(sqliteIntegrity(path), "ok");
    std::cout << "map database: " << std::filesystem::file_size(path) << " bytes\n";

    auto reloaded = createMapperBackend();
    reloaded->init(run.scene.parameters(), path);
    EXPECT_EQ(reloaded->optimizedPoses(), poses);
    EXPECT_EQ(reloaded->mapCorrection(), correction);
    const auto grid = reloaded->localGrid(poses.rbegin()->first);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->obstacles.size(), lastGrid->obstacles.size());
    ASSERT_EQ(grid->ground.size(), lastGrid->ground.size());
    ASSERT_EQ(grid->empty.size(), lastGrid->empty.size());
    for (std::size_t k = 0; k < grid->obstacles.size(); ++k) {
        EXPECT_EQ(grid->obstacles[k].x, lastGrid->obstacles[k].x);
        EXPECT_EQ(grid->obstacles[k].grey, lastGrid->obstacles[k].grey);
    }

    // The reloaded map goes on: back at the start with fresh odometry, the next keyframe closes a
    // loop with the loaded walk and lands where the loaded map put frame 0.
    ASSERT_TRUE(reloaded->process(frameOf(run.scene, 0), OdometryTransform::getIdentity(), identityCovariance()));
    EXPECT_GT(reloaded->loopClosureId(), 0);
    const auto after = reloaded->optimizedPoses();
    EXPECT_LT(translationError(after.rbegin()->second, after.begin()->second), 0.05);

    // A file that is not a map of ours is refused, not overwritten by a later save.
    const auto foreign = folder.file("foreign.db");
    ASSERT_EQ(std::system(("sqlite3 '" + foreign + "' 'CREATE TABLE t(x);' 2>/dev/null").c_str()), 0);
    EXPECT_THROW(createMapperBackend()->init({}, foreign), std::runtime_error);
}

TEST(MapDatabase, SavesThatCannotBeWrittenThrowAndKeepTheMap) {
    LoopScene scene;
    auto mapper = createMapperBackend();
    mapper->init(scene.parameters(), "");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mapper->process(frameOf(scene, i), scene.truth(i), identityCovariance()));
    ReadOnlyFolder readOnly;
    ASSERT_FALSE(readOnly.writable()) << "cannot make a read-only folder here";
    EXPECT_THROW(mapper->close(true, readOnly.path + "/map.db"), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(readOnly.path + "/map.db"));
    // No path at all is an error too; the map is still there for a save that can succeed.
    EXPECT_THROW(mapper->close(true, ""), std::runtime_error);
    EXPECT_EQ(mapper->optimizedPoses().size(), 3u);
    ScratchFolder folder;
    mapper->close(true, folder.file("map.db"));
    EXPECT_EQ(sqliteIntegrity(folder.file("map.db")), "ok");
}

TEST(Mapper, RefusesUpdatesWithoutMotionPoseOrImage) {
    LoopScene scene;
    auto mapper = createMapperBackend();
    mapper->init({}, "");  // default thresholds: 0.1 m, 0.1 rad
    const auto frame = frameOf(scene, 0);
    EXPECT_FALSE(mapper->process(frame, OdometryTransform(), identityCovariance()));  // null pose
    EXPECT_FALSE(mapper->process(tavk::impl::MapperFrame{}, OdometryTransform::getIdentity(), identityCovariance()));
    EXPECT_TRUE(mapper->process(frame, OdometryTransform::getIdentity(), identityCovariance()));
    EXPECT_FALSE(mapper->process(frame, yawPose(0.05, 0, 0.05), identityCovariance()));
    EXPECT_TRUE(mapper->process(frame, yawPose(0.15, 0, 0), identityCovariance()));
    EXPECT_TRUE(mapper->process(frame, yawPose(0.15, 0, 0.12), identityCovariance()));
    EXPECT_EQ(mapper->optimizedPoses().size(), 3u);
    EXPECT_THROW(createMapperBackend()->init({{"Grid/CellSize", "small"}}, ""), std::invalid_argument);
}

// Integer parameters beyond int, and a cell size beyond float (which was an infinite cell), are
// refused by name rather than converted.
TEST(Mapper, RefusesNumbersBeyondTheirParameter) {
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"Kp/MaxFeatures", "1e10"},
                                                          {"Grid/DepthDecimation", "1e10"},
                                                          {"RGBD/LoopClosureIgnoreRecent", "-3e9"},
                                                          {"Grid/CellSize", "1e39"}}) {
        SCOPED_TRACE(key + "=" + value);
        try {
            createMapperBackend()->init({{key, value}}, "");
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}

// A map file whose keyframe numbers do not fit the mapper's ints is refused when read, naming the
// row, where it wrapped onto another keyframe or overflowed the next id or session.
TEST(MapDatabase, RefusesKeyframeNumbersBeyondAnInt) {
    tavk::impl::MapSnapshot map;
    for (int id = 1; id <= 3; ++id) {
        tavk::impl::KeyframeRecord k;
        k.id = id;
        k.session = 1;
        map.keyframes.push_back(k);
        map.poses[id] = OdometryTransform::getIdentity();
    }
    tavk::impl::PoseLink link;
    link.from = 1;
    link.to = 2;
    map.links.push_back(link);
    struct Case {
        const char* update;
        const char* refusal;  // empty: the file loads
    };
    for (const auto& c : std::vector<Case>{
             {"UPDATE Keyframe SET id = 4294967299 WHERE id = 1", "Keyframe row 4294967299: id 4294967299"},
             {"UPDATE Keyframe SET id = 2147483647 WHERE id = 3", "Keyframe row 2147483647: id"},
             {"UPDATE Keyframe SET session = 2147483647 WHERE id = 2", "Keyframe row 2: session 2147483647"},
             {"UPDATE Pose SET id = -2147483649 WHERE id = 3", "Pose row -2147483649"},
             {"UPDATE Link SET to_id = 4294967298", "Link row 1-4294967298: to_id"},
             {"UPDATE Keyframe SET id = 2147483646, session = 2147483646 WHERE id = 3", ""},
         }) {
        SCOPED_TRACE(c.update);
        ScratchFolder folder;
        const auto path = folder.file("map.db");
        tavk::impl::writeMapDatabase(path, map);
        ASSERT_EQ(std::system(("sqlite3 '" + path + "' '" + c.update + ";'").c_str()), 0);
        try {
            createMapperBackend()->init({}, path);
            EXPECT_STREQ(c.refusal, "") << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            EXPECT_NE(*c.refusal, 0) << e.what();
        }
    }
}

}  // namespace
