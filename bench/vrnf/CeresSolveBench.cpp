// The Ceres process on 20,000 matches of a synthetic rig against a bare Ceres problem of the
// same Sampson residual from the same start, written here, measured in the same run. The
// process also checks its input, measures the mean residual twice and resolves cheirality.
// Goal: at most 1.2x the bare solve. Both pose errors against the truth are printed too.
// A solve is about 100 ms on one thread: the process's on a scheduler worker, the bare one on the
// main thread. Left to move among the process's CPUs, a process solve took about 122 ms after a
// bare one and 108 ms after another process solve, and on a shared machine the same solve took
// from 70 to 135 ms, so a round of one solve of each side ran from 0.55x to 1.99x. Every thread
// is pinned to one CPU, and a round is three solves of each side interleaved (S B B S S B), so
// the budget holds fewer rounds and each averages three.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>
#include <ceres/rotation.h>
#include <ceres/solver.h>
#include <ceres/sphere_manifold.h>

#include "../support/Pinning.hpp"
#include "../support/Rules.hpp"
#include "SolverTestSupport.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "solvers/CeresProcess.hpp"

namespace {

using Clock = std::chrono::steady_clock;

/// The epipolar Sampson distance, as a user of Ceres would write it.
struct BareSampson {
    template <typename T>
    bool operator()(const T* r, const T* t, T* residual) const {
        using std::abs;
        using std::sqrt;
        T R[9];
        ceres::AngleAxisToRotationMatrix(r, ceres::ColumnMajorAdapter3x3(R));
        const auto at = [&R](int row, int col) { return R[col * 3 + row]; };
        T u[3];
        for(int i = 0; i < 3; ++i) u[i] = at(i, 0) * t[0] + at(i, 1) * t[1] + at(i, 2) * t[2];
        T E[3][3];
        for(int c = 0; c < 3; ++c) {
            E[0][c] = -u[2] * at(1, c) + u[1] * at(2, c);
            E[1][c] = u[2] * at(0, c) - u[0] * at(2, c);
            E[2][c] = -u[1] * at(0, c) + u[0] * at(1, c);
        }
        T a[3], b[3];
        for(int i = 0; i < 3; ++i) {
            a[i] = E[i][0] * x1 + E[i][1] * y1 + E[i][2];
            b[i] = E[0][i] * x2 + E[1][i] * y2 + E[2][i];
        }
        const T n = x2 * a[0] + y2 * a[1] + a[2];
        residual[0] = sqrt(abs(n * n / (a[0] * a[0] + a[1] * a[1] + b[0] * b[0] + b[1] * b[1] + 1e-20)) + 1e-20);
        return true;
    }
    double x1, y1, x2, y2;
};

double bareSolve(const vrnf::test::SyntheticMatches& m, std::array<double, 3> r, std::array<double, 3> t,
                 std::pair<double, double>& errors) {
    const auto start = Clock::now();
    ceres::Problem problem;
    for(std::size_t i = 0; i < m.a->point->size(); ++i) {
        const cv::Point2d a = (*m.a->point)[i];
        const cv::Point2d b = (*m.b->point)[i];
        problem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<BareSampson, 1, 3, 3>(new BareSampson{a.x, a.y, b.x, b.y}), nullptr,
            r.data(), t.data());
    }
    problem.SetManifold(t.data(), new ceres::SphereManifold<3>());
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.function_tolerance = options.parameter_tolerance = options.gradient_tolerance = 1e-12;
    options.max_num_iterations = 2000;
    options.initial_trust_region_radius = 2.0;
    options.min_trust_region_radius = 1e-12;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    errors = vrnf::test::poseErrorsDeg(m.truth, r, t);
    return seconds;
}

double processSolve(const vrnf::test::SyntheticMatches& m, const std::array<double, 3>& r,
                    const std::array<double, 3>& t, bool reseed, std::pair<double, double>& errors) {
    const auto factory = std::make_shared<vrnf::ProcessFactory>(std::make_shared<vrnf::World>());
    vrnf::CeresSolverParameters parameters;
    parameters.reseedFromEssential = reseed;
    auto process = factory->createCeres(r, t, m.a, m.b, parameters);
    const auto start = Clock::now();
    process->runAndWait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    errors = vrnf::test::poseErrorsDeg(m.truth, process->resultRotation, process->resultTranslation);
    if(process->status.code != 0) std::printf("process code 0x%X\n", process->status.code);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "vrnf_ceres_solve_bench", 2);
    // Every thread on one CPU: the process solves on a scheduler worker, the bare problem on this
    // thread, and each finds the other's caches where it runs.
    const auto cpus = benchsupport::allowedCpus();
    if (!cpus.empty()) benchsupport::pinThreadsNamed("", cpus.back());
    const vrnf::test::SyntheticMatches m = vrnf::test::makeMatches({.count = 20000, .seed = 5});
    const auto [r, t] = vrnf::test::perturbedStart(m.truth, 5, 0.5, 7.0);
    std::pair<double, double> bareErrors, processErrors, reseededErrors;
    const auto bare = [&] { return bareSolve(m, r, t, bareErrors); };
    constexpr int kSolves = 3;  // of each side a round
    bench.interleavedCost(
        "Ceres process, 20000 matches", "bare Ceres problem, same residual and start", kSolves,
        [&] { return processSolve(m, r, t, false, processErrors); }, bare, benchsupport::atMost(1.2));
    bench.interleavedCost(
        "Ceres process with essential re-seed, 20000 matches", "bare Ceres problem, same residual and start", kSolves,
        [&] { return processSolve(m, r, t, true, reseededErrors); }, bare, benchsupport::noGoal());
    bench.note("start 0.5 deg / 7 deg off; rotation / direction errors (deg): bare %.5f / %.4f, process %.5f / %.4f, "
               "re-seeded %.5f / %.4f",
               bareErrors.first, bareErrors.second, processErrors.first, processErrors.second, reseededErrors.first,
               reseededErrors.second);
    return bench.finish();
}
