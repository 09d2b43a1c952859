// Map updates of the library's mapper against the same work written with the libraries directly.
// The rendered loop is walked twice with drifting odometry; on the second lap every keyframe closes
// a loop, so each update includes the graph optimisation. A round runs a fresh mapper over both
// laps (made before its clock starts) and times the second lap's updates.
//
// The goal's baseline (tests/slam/PlainMapper.hpp) is what a user would write with OpenCV and
// Ceres alone, doing the mapper's work at every update: ORB detectAndCompute on the frame, its key
// points lifted with the depth; BFMatcher knnMatch (k = 2, ratio test) of the keyframe against each
// loop candidate; solvePnPRansac and solvePnP on the best one; the local grid as plain loops
// (dense arrays of cells over the frame's extent, obstacle cells by sorted keys); and a Ceres
// solve of the graph as it stands at that update, from where the previous solve left it. Its round
// runs both laps too and times the second lap's updates. The ratio is the library's own overhead
// on that work; it falls below 1 where the library's own loops (its Hamming search, its rays'
// steps eight at a time, its dense free-cell index) do the same work faster than the plain calls.
//
// The second figure, for information (no goal: its baseline does a part of the work), keeps the
// older comparison: the same updates against one bare Ceres solve of the final graph (same links,
// from the odometry's start values).
#include <ceres/ceres.h>

#include <Eigen/Geometry>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "../support/Rules.hpp"
#include "slam/LoopScene.hpp"
#include "slam/MapDatabase.hpp"
#include "slam/MapperBackend.hpp"
#include "slam/PlainMapper.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

/// A bare Ceres solve of the graph from the odometry start values; returns the final cost.
double plainSolve(const tavk::impl::MapSnapshot& map) {
    using Plain = slamtest::PlainMapper;
    // Start values: the odometry chain, as the mapper's own graph starts; nodes in id order.
    std::map<int, tavk::OdometryTransform> start;
    for (const auto& k : map.keyframes) start[k.id] = k.odometryPose;
    std::map<int, int> position;  // a keyframe id's node, from 1
    std::vector<Plain::Node> nodes;
    for (const auto& [id, pose] : start) {
        position[id] = int(nodes.size()) + 1;
        nodes.push_back(Plain::toNode(pose));
    }
    std::vector<Plain::Link> links;
    for (const auto& l : map.links) {
        Plain::Link link{position.at(l.from), position.at(l.to), Plain::toNode(l.transform), {}};
        for (int i = 0; i < 6; ++i) link.weight[i] = std::sqrt(l.information[std::size_t(i)]);
        links.push_back(link);
    }
    return Plain::solveGraph(nodes, links).final_cost;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_mapper", 2);
    slamtest::LoopScene scene;
    scene.cam = slamtest::Pinhole::ofSize(640, 400);
    const int laps = 2;
    const auto lap = scene.driftingOdometry();
    // Two laps: the second continues from where the drifting odometry left the first.
    std::vector<tavk::OdometryTransform> odometry(lap.begin(), lap.end());
    for (int i = 1; i < scene.frames(); ++i) odometry.push_back(lap.back() * lap[std::size_t(i)]);
    std::vector<tavk::impl::MapperFrame> frames;
    for (int lapIndex = 0; lapIndex < laps; ++lapIndex) {
        for (int i = lapIndex ? 1 : 0; i < scene.frames(); ++i) {
            const auto r = scene.render(i);
            tavk::impl::MapperFrame f;
            f.image = r.grey;
            f.depth = r.depth;
            f.id = int(frames.size());
            f.camera = tavk::OdometryCameraModel{"room", scene.cam.fx, scene.cam.fy, scene.cam.cx, scene.cam.cy,
                                                 scene.cam.width, scene.cam.height, scene.mount()};
            frames.push_back(f);
        }
    }
    tavk::impl::PoseCovariance covariance{};
    for (std::size_t i = 0; i < 6; ++i) covariance[i * 7] = 1.0;

    // One run of a fresh mapper: seconds per second-lap update; the last run's map is kept.
    // One file per process: two runs at once must not share it.
    const auto path =
        (std::filesystem::temp_directory_path() / ("bench-mapper-" + std::to_string(::getpid()) + ".db")).string();
    std::size_t poseCount = 0;
    int loops = 0;
    const auto mapperRun = [&] {
        auto mapper = tavk::impl::createMapperBackend();
        mapper->init(scene.parameters(), "");
        Clock::duration secondLap{};
        int secondLapUpdates = 0;
        loops = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto start = Clock::now();
            const bool accepted = mapper->process(frames[i], odometry[i], covariance);
            const auto took = Clock::now() - start;
            loops += mapper->loopClosureId() > 0;
            if (accepted && int(i) >= scene.frames()) {
                secondLap += took;
                ++secondLapUpdates;
            }
        }
        poseCount = mapper->optimizedPoses().size();
        mapper->close(true, path);
        return seconds(secondLap) / std::max(secondLapUpdates, 1);
    };
    // The same graph, through the database (links, information and odometry start values).
    mapperRun();
    const auto map = tavk::impl::readMapDatabase(path);
    std::filesystem::remove(path);
    // The same work with the libraries directly; the last run's step times are kept.
    slamtest::PlainMapper::Phases phases;
    int plainLoops = 0;
    const auto plainRun = [&] {
        slamtest::PlainMapper plain;
        Clock::duration secondLap{};
        plainLoops = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (int(i) == scene.frames()) plain.phases = {};
            const auto start = Clock::now();
            const int loop = plain.update(frames[i], odometry[i], covariance);
            const auto took = Clock::now() - start;
            plainLoops += loop > 0;
            if (int(i) >= scene.frames()) secondLap += took;
        }
        phases = plain.phases;
        return seconds(secondLap) / double(frames.size() - std::size_t(scene.frames()));
    };
    double update = 0, plainUpdate = 0;
    bench.cost("mapper update per keyframe, second lap (loop closures)",
               "the same work with OpenCV and Ceres directly", [&] { return update = mapperRun(); },
               [&] { return plainUpdate = plainRun(); }, benchsupport::atMost(1.2));
    const double perUpdate = 1e3 / double(frames.size() - std::size_t(scene.frames()));
    bench.note("last round: update %.2f ms, plain %.2f ms: ORB %.2f, grid %.2f, matching %.2f, PnP %.2f, "
               "Ceres %.2f ms (%.1f iterations)",
               update * 1e3, plainUpdate * 1e3, phases.describe * perUpdate, phases.grid * perUpdate,
               phases.match * perUpdate, phases.pnp * perUpdate, phases.solve * perUpdate,
               phases.solverIterations * perUpdate / 1e3);

    double cost = 0;
    double solve = 0;
    bench.cost(
        "mapper update per keyframe, second lap (loop closures), against a part of its work",
        "plain Ceres solve of the final graph", [&] { return update = mapperRun(); },
        [&] { return solve = benchsupport::timed([&] { cost = plainSolve(*map); }); }, benchsupport::noGoal());
    std::filesystem::remove(path);
    bench.note("%zu keyframes, %zu links, %d loop closures (plain: %d), 640x400 frames", poseCount, map->links.size(),
               loops, plainLoops);
    bench.note("last round: update %.2f ms (%.1f updates/s), plain solve of the final graph %.2f ms (final cost %.3g)",
               update * 1e3, 1.0 / update, solve * 1e3, cost);
    return bench.finish();
}
