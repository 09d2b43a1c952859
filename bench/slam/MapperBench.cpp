// Map updates of the library's mapper against a plain Ceres solve of the same pose graph. The
// rendered loop is walked twice with drifting odometry; on the second lap every keyframe closes
// a loop, so each update includes the graph optimisation. The baseline solves the final graph
// (same links, same odometry start values) with a bare Ceres problem and nothing else. A round
// runs a fresh mapper over both laps (made before its clock starts) and times the second lap's
// updates; the baseline's round times the solve.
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

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Node {
    Eigen::Vector3d p;
    Eigen::Quaterniond q;
};

Node toNode(const tavk::OdometryTransform& t) {
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R(r, c) = t(r, c);
    Eigen::Quaterniond q(R);
    q.normalize();
    return {Eigen::Vector3d(t(0, 3), t(1, 3), t(2, 3)), q};
}

struct Edge {
    Edge(const Node& measured, const std::array<double, 6>& information) : m(measured) {
        for (int i = 0; i < 6; ++i) w[i] = std::sqrt(information[std::size_t(i)]);
    }
    template <typename T>
    bool operator()(const T* pa, const T* qa, const T* pb, const T* qb, T* r) const {
        Eigen::Map<const Eigen::Matrix<T, 3, 1>> PA(pa), PB(pb);
        Eigen::Map<const Eigen::Quaternion<T>> QA(qa), QB(qb);
        const Eigen::Quaternion<T> qab = QA.conjugate() * QB;
        const Eigen::Matrix<T, 3, 1> pab = QA.conjugate() * (PB - PA);
        const Eigen::Quaternion<T> d = m.q.template cast<T>() * qab.conjugate();
        for (int i = 0; i < 3; ++i) {
            r[i] = T(w[i]) * (pab[i] - T(m.p[i]));
            r[3 + i] = T(w[3 + i]) * T(2) * d.vec()[i];
        }
        return true;
    }
    Node m;
    double w[6];
};

/// A bare Ceres solve of the graph from the odometry start values; returns the final cost.
double plainSolve(const tavk::impl::MapSnapshot& map) {
    std::map<int, Node> nodes;
    // Start values: the odometry chain, as the mapper's own graph starts.
    for (const auto& k : map.keyframes) nodes[k.id] = toNode(k.odometryPose);
    ceres::Problem problem;
    auto* manifold = new ceres::EigenQuaternionManifold;
    for (const auto& l : map.links) {
        auto& a = nodes.at(l.from);
        auto& b = nodes.at(l.to);
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Edge, 6, 3, 4, 3, 4>(
                                     new Edge(toNode(l.transform), l.information)),
                                 nullptr, a.p.data(), a.q.coeffs().data(), b.p.data(), b.q.coeffs().data());
    }
    for (auto& [id, n] : nodes) problem.SetManifold(n.q.coeffs().data(), manifold);
    auto& first = nodes.begin()->second;
    problem.SetParameterBlockConstant(first.p.data());
    problem.SetParameterBlockConstant(first.q.coeffs().data());
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
    options.max_num_iterations = 100;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    return summary.final_cost;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_mapper", 1);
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
    double cost = 0;
    double update = 0, solve = 0;
    bench.cost(
        "mapper update per keyframe, second lap (loop closures)", "plain Ceres solve of the final graph",
        [&] { return update = mapperRun(); },
        [&] { return solve = benchsupport::timed([&] { cost = plainSolve(*map); }); }, benchsupport::atMost(1.2));
    std::filesystem::remove(path);
    bench.note("%zu keyframes, %zu links, %d loop closures, 640x400 frames", poseCount, map->links.size(), loops);
    bench.note("last round: update %.2f ms (%.1f updates/s), plain solve %.2f ms (final cost %.3g)", update * 1e3,
               1.0 / update, solve * 1e3, cost);
    return bench.finish();
}
