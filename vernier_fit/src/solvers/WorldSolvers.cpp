/*
 * Adjusts camera poses to known lengths with Ceres. solveBaselineAdjustment stretches the relative
 * translations along a tree of sensor pairs until distances between centres fit;
 * solveWorldConstraints keeps the centres and turns sensors about them until distances to
 * triangulated points fit. Both root the tree at sensor 0, whose pose stays the reference, and
 * check their input before Ceres runs. The order of parameter blocks is shared with the functors:
 * scale k belongs to pair k, angle k - 1 to sensor k. The results go into a new list, and failures
 * come back as error codes.
 */
#include "solvers/WorldSolvers.hpp"

#include <cmath>
#include <deque>
#include <set>

#include <Eigen/Geometry>

#include <ceres/dynamic_autodiff_cost_function.h>
#include <ceres/loss_function.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include "core/math/Geometry.hpp"
#include "core/math/Utils.hpp"
#include "solvers/LossFunctions.hpp"
#include "solvers/WorldResiduals.hpp"

namespace vrnf {

namespace {

constexpr double tinyLength = 2.220446049250313e-16;
// Number of derivatives Ceres carries through one pass of a functor: with 6 parameter blocks of
// size 1 it runs the functor twice for a full Jacobian. It affects speed, not results.
constexpr int stride = 4;

ceres::Solver::Options adjustmentOptions() {
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.function_tolerance = 1e-12;
    options.gradient_tolerance = 1e-12;
    options.parameter_tolerance = 1e-12;
    // Reaching this limit ends the solve as NO_CONVERGENCE, which both solvers report as error
    // 0xE5003.
    options.max_num_iterations = 2000;
    return options;
}

// Must pass before any pose is read, since the code after it dereferences the entries unchecked.
bool complete(const CalibrationList& calibrations) {
    for(const auto& calibration : calibrations)
        if(!calibration) return false;
    return true;
}

bool finitePoses(const CalibrationList& calibrations) {
    for(const auto& calibration : calibrations)
        for(std::size_t i = 0; i < 3; ++i)
            if(!std::isfinite(calibration->pose.rotation[i]) || !std::isfinite(calibration->pose.translation[i]))
                return false;
    return true;
}

CalibrationList rebuild(const CalibrationList& calibrations, const std::vector<Eigen::Matrix4d>& poses) {
    CalibrationList out;
    for(auto& calibration : applyPosesToCalibrations(calibrations, poses)) out.push_back(std::move(calibration));
    return out;
}

}  // namespace

// A single viewing ray leaves the depth open, so a point needs two different sensors. The set
// drops repeats: observations from sensors 0, 0, 1 pass, those from 2, 2 do not. One bad index or
// non-finite coordinate rejects the whole point, even if two good observations remain.
bool isWorldPointObservable(const ResolvedWorldConstraints& constraints, uint64_t sensorBound, uint64_t point) {
    if(point >= constraints.points.size()) return false;
    std::set<uint64_t> sensors;
    for(const ResolvedObservation& observation : constraints.points[point]) {
        if(observation.sensorIndex >= sensorBound || !std::isfinite(observation.x) || !std::isfinite(observation.y))
            return false;
        sensors.insert(observation.sensorIndex);
    }
    return sensors.size() >= 2;
}

// Breadth-first search from node 0 over the pairs. For n = 4 and pairs (0,1), (1,2), (1,3) the
// order is 1, 2, 3, and node 3 gets parent 1 and pair index 2. A parent precedes its children in
// the order, which the chaining of poses relies on.
SpanningTree buildSpanningTree(uint64_t n, const EdgePairs& pairs) {
    SpanningTree tree;
    if(n == 0 || pairs.size() + 1 != n) return tree;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> adjacency(n);
    std::set<std::pair<uint64_t, uint64_t>> seen;
    for(uint64_t k = 0; k < pairs.size(); ++k) {
        const auto [a, b] = pairs[k];
        // Sorting the two ends makes (2,1) a duplicate of (1,2).
        if(a >= n || b >= n || a == b || !seen.insert({std::min(a, b), std::max(a, b)}).second) return tree;
        adjacency[a].push_back({b, k});
        adjacency[b].push_back({a, k});
    }
    tree.nodes.resize(n);
    std::vector<bool> visited(n, false);
    visited[0] = true;
    std::deque<uint64_t> queue{0};
    while(!queue.empty()) {
        const uint64_t node = queue.front();
        queue.pop_front();
        for(const auto& [neighbour, pair] : adjacency[node]) {
            if(visited[neighbour]) continue;
            visited[neighbour] = true;
            tree.nodes[neighbour] = {node, pair, true};
            tree.order.push_back(neighbour);
            queue.push_back(neighbour);
        }
    }
    // The right number of pairs does not prove a tree: with n = 4, the pairs (1,2), (2,3), (3,1)
    // form a ring that node 0 cannot reach, so the order stays empty instead of holding 3 nodes.
    tree.valid = tree.order.size() == n - 1;
    return tree;
}

// Chains the poses outward from sensor 0. The edges must be in tree order, since an edge reads the
// pose of its parent, which would still be the identity if it came later. Needs at least one
// calibration.
CalibrationList applyBaselineScales(const std::vector<BaselineTreeEdge>& edges, const CalibrationList& calibrations,
                                    const std::vector<double>& logScales) {
    std::vector<Eigen::Matrix4d> poses(calibrations.size(), Eigen::Matrix4d::Identity());
    poses[0] = globalUtils().poseToMatrix(calibrations[0]->pose);
    for(const BaselineTreeEdge& edge : edges) {
        Eigen::Matrix4d scaled = edge.relative;
        // The exponential keeps the factor positive, so a translation cannot flip: a log-scale of
        // 0 leaves it as it is, 0.693 about doubles it. The rotation is untouched.
        scaled.block<3, 1>(0, 3) *= std::exp(logScales[edge.scaleIndex]);
        poses[edge.to] = scaled * poses[edge.from];
    }
    return rebuild(calibrations, poses);
}

// Finds one log-scale per pair, shared by all baselines. A baseline may join any two different
// sensors, not just a pair of the tree, because the residual measures between centres after
// chaining all edges.
Result<CalibrationList> solveBaselineAdjustment(const CalibrationList& calibrations,
                                                const std::vector<EdgeBaseline>& baselines, const EdgePairs& pairs) {
    constexpr uint32_t invalidInput = 0xE5006;
    const uint64_t n = calibrations.size();
    if(n < 2 || !complete(calibrations) || pairs.size() + 1 != n) return Result<CalibrationList>::error(invalidInput);
    const SpanningTree tree = buildSpanningTree(n, pairs);
    if(!tree.valid) return Result<CalibrationList>::error(invalidInput);

    const Utils& utils = globalUtils();
    std::vector<BaselineTreeEdge> edges;
    for(const uint64_t node : tree.order) {
        const SpanningTreeNode& info = tree.nodes[node];
        const Eigen::Matrix4d T = utils.relativePose(calibrations[info.parent]->pose, calibrations[node]->pose);
        // Scaling a translation of no length cannot change it, so such an edge could never meet a
        // baseline.
        if(T.block<3, 1>(0, 3).norm() <= tinyLength) return Result<CalibrationList>::error(invalidInput);
        edges.push_back({info.parent, node, info.pairIndex, T});
    }
    std::vector<double> logScales(pairs.size(), 0.0);
    // With nothing to fit, the poses are still rebuilt through the tree, at scale exp(0) = 1.
    if(baselines.empty()) return Result<CalibrationList>::ok(applyBaselineScales(edges, calibrations, logScales));
    for(const EdgeBaseline& baseline : baselines) {
        if(baseline.a >= n || baseline.b >= n || baseline.a == baseline.b || !std::isfinite(baseline.baseline) ||
           !(baseline.baseline > 0.0))
            return Result<CalibrationList>::error(invalidInput);
    }

    ceres::Problem problem;
    std::vector<double*> blocks;
    // Ceres writes the solution through these pointers, so logScales must not be resized from here
    // on.
    for(double& scale : logScales) blocks.push_back(&scale);
    const Eigen::Matrix4d root = utils.poseToMatrix(calibrations[0]->pose);
    for(const EdgeBaseline& baseline : baselines) {
        // The cost function takes ownership of the functor and the problem that of the cost
        // function, so nothing is deleted here.
        auto* functor = new BaselineScaleResidual{baseline.a, baseline.b, baseline.baseline, root, edges, n};
        auto* cost = new ceres::DynamicAutoDiffCostFunction<BaselineScaleResidual, stride>(functor);
        for(std::size_t k = 0; k < blocks.size(); ++k) cost->AddParameterBlock(1);
        cost->SetNumResiduals(1);
        problem.AddResidualBlock(cost, nullptr, blocks);
    }
    ceres::Solver::Summary summary;
    ceres::Solve(adjustmentOptions(), &problem, &summary);
    if(summary.termination_type == ceres::NO_CONVERGENCE) return Result<CalibrationList>::error(0xE5003);
    if(summary.termination_type == ceres::FAILURE) return Result<CalibrationList>::error(0xE5002);
    // A scale that ran off to infinity would give calibrations that are not numbers.
    for(const double scale : logScales)
        if(!std::isfinite(scale)) return Result<CalibrationList>::error(0xE5002);
    CalibrationList adjusted = applyBaselineScales(edges, calibrations, logScales);
    // A finite log-scale can still overflow in the exponential: exp(800) is infinite.
    if(!finitePoses(adjusted)) return Result<CalibrationList>::error(0xE5002);
    return Result<CalibrationList>::ok(std::move(adjusted));
}

// Fits one vergence angle per sensor after the first. The steps are validation, a turning axis per
// sensor, one residual per distance, a look at the Jacobian at the start to sort out what the
// angles can influence, and then the solve.
Result<CalibrationList> solveWorldConstraints(const CalibrationList& calibrations, const EdgePairs& pairs,
                                              const ResolvedWorldConstraints& constraints) {
    constexpr uint32_t invalidInput = 0xE5009;
    const uint64_t n = calibrations.size();
    if(n < 2 || !complete(calibrations) || pairs.size() + 1 != n) return Result<CalibrationList>::error(invalidInput);
    // Fixed poses are numbered after the calibrated sensors: with n = 3 and two fixed poses,
    // indices 3 and 4 are the fixed ones. The poses are appended in the same order below.
    const uint64_t bound = n + constraints.fixedPoses.size();
    for(const PointPairDistance& d : constraints.pointDistances) {
        if(d.pointA == d.pointB || !isWorldPointObservable(constraints, bound, d.pointA) ||
           !isWorldPointObservable(constraints, bound, d.pointB) || !std::isfinite(d.distance) || !(d.distance > 0.0))
            return Result<CalibrationList>::error(invalidInput);
    }
    for(const ResolvedSensorDistance& d : constraints.sensorDistances) {
        if(d.sensorIndex >= bound || !isWorldPointObservable(constraints, bound, d.point) ||
           !std::isfinite(d.distance) || !(d.distance > 0.0))
            return Result<CalibrationList>::error(invalidInput);
    }
    for(const auto& pose : constraints.fixedPoses)
        for(const double entry : pose)
            if(!std::isfinite(entry)) return Result<CalibrationList>::error(invalidInput);

    std::vector<Eigen::Matrix4d> poses = posesToMatrices(calibrations);
    // The 16 values are read column by column, Eigen's default order.
    for(const auto& pose : constraints.fixedPoses) poses.push_back(Eigen::Map<const Eigen::Matrix4d>(pose.data()));
    if(constraints.pointDistances.empty() && constraints.sensorDistances.empty())
        return Result<CalibrationList>::ok(calibrations);
    const SpanningTree tree = buildSpanningTree(n, pairs);
    if(!tree.valid) return Result<CalibrationList>::error(invalidInput);

    std::vector<Eigen::Vector3d> axes;
    for(uint64_t k = 1; k < n; ++k) {
        const Eigen::Vector3d d = sensorCentre<double>(poses[k]) - sensorCentre<double>(poses[tree.nodes[k].parent]);
        // The third row of a world-to-camera rotation is the camera's viewing direction in world
        // coordinates.
        const Eigen::Vector3d opticalAxis = poses[k].block<1, 3>(2, 0).transpose();
        // The axis is perpendicular to the baseline and the viewing direction, so a turn changes
        // the angle between them: baseline (1,0,0) and view (0,0,1) give (0,-1,0). A camera
        // looking along its baseline has no such axis; it gets zero, and applyVergence leaves it
        // alone.
        const Eigen::Vector3d a = d.cross(opticalAxis);
        axes.push_back(a.norm() > 1e-9 ? Eigen::Vector3d(a / a.norm()) : Eigen::Vector3d::Zero());
    }

    std::vector<double> angles(n - 1, 0.0);
    std::vector<double*> blocks;
    for(double& angle : angles) blocks.push_back(&angle);
    ceres::Problem problem;
    std::vector<ceres::ResidualBlockId> residualBlocks;
    const auto addResidual = [&](WorldDistanceResidual* functor) {
        auto* cost = new ceres::DynamicAutoDiffCostFunction<WorldDistanceResidual, stride>(functor);
        for(std::size_t k = 0; k < blocks.size(); ++k) cost->AddParameterBlock(1);
        cost->SetNumResiduals(1);
        // The Cauchy loss damps large residuals, so one distance far off pulls less on the angles
        // than under plain squares.
        residualBlocks.push_back(problem.AddResidualBlock(cost, makeLossFunction(LossFunctionType::CAUCHY, 0.05), blocks));
    };
    for(const PointPairDistance& d : constraints.pointDistances)
        addResidual(new WorldDistanceResidual(constraints.points[d.pointA], constraints.points[d.pointB], std::nullopt,
                                              d.distance, poses, axes, n));
    for(const ResolvedSensorDistance& d : constraints.sensorDistances)
        addResidual(new WorldDistanceResidual(constraints.points[d.point], std::nullopt, d.sensorIndex, d.distance,
                                              poses, axes, n));

    ceres::Problem::EvaluateOptions evaluate;
    evaluate.parameter_blocks = blocks;
    evaluate.residual_blocks = residualBlocks;
    // The Jacobian is wanted for the bare distances; the loss would rescale its rows and blur the
    // thresholds below.
    evaluate.apply_loss_function = false;
    evaluate.num_threads = 1;
    std::vector<double> residuals;
    ceres::CRSMatrix jacobian;
    if(!problem.Evaluate(evaluate, nullptr, &residuals, nullptr, &jacobian))
        return Result<CalibrationList>::error(0xE5002);
    Eigen::MatrixXd dense = Eigen::MatrixXd::Zero(jacobian.num_rows, jacobian.num_cols);
    // Unpacks the compressed rows: the entries of a row lie between rows[row] and rows[row + 1],
    // and whatever is not stored stays zero.
    for(int row = 0; row < jacobian.num_rows; ++row)
        for(int i = jacobian.rows[row]; i < jacobian.rows[row + 1]; ++i) dense(row, jacobian.cols[i]) = jacobian.values[i];
    // Has to precede the norm tests, because a comparison with NaN is false and would let such a
    // row or column through.
    if(!dense.allFinite()) return Result<CalibrationList>::error(0xE5007);
    // A row near zero is a distance that no angle can change, for example between points seen by
    // fixed poses alone, so the request is refused.
    for(int row = 0; row < dense.rows(); ++row)
        if(dense.row(row).norm() <= 1e-9) return Result<CalibrationList>::error(0xE500A);
    // A column near zero is an angle that no distance responds to, such as that of a sensor with a
    // zero axis. It is frozen at 0, which keeps that sensor's pose and spares the solver an
    // undetermined unknown.
    for(int column = 0; column < dense.cols(); ++column)
        if(dense.col(column).norm() <= 1e-9) problem.SetParameterBlockConstant(blocks[column]);

    ceres::Solver::Summary summary;
    ceres::Solve(adjustmentOptions(), &problem, &summary);
    if(summary.termination_type == ceres::NO_CONVERGENCE) return Result<CalibrationList>::error(0xE5003);
    if(summary.termination_type == ceres::FAILURE) return Result<CalibrationList>::error(0xE5002);
    for(const double angle : angles)
        if(!std::isfinite(angle)) return Result<CalibrationList>::error(0xE5002);

    const double* const* parameters = blocks.data();
    // The same function the residuals use, so the returned poses are the ones the solver measured.
    std::vector<Eigen::Matrix4d> turned = applyVergence<double>(parameters, poses, axes, n);
    // Drops the fixed poses from the end, as they have no calibration to go into.
    turned.resize(n);
    return Result<CalibrationList>::ok(rebuild(calibrations, turned));
}

}  // namespace vrnf
