/*
 * Turns float transforms into position and quaternion states, lets Ceres adjust them until their
 * relative poses fit the links as well as possible, and converts them back. Each usable link adds
 * one residual block that points straight into the state map, so the solver changes the states in
 * place. The map entries must therefore stay put from the first block until the result has been
 * read.
 */
#include "slam/PoseGraph.hpp"

#include <ceres/ceres.h>

#include <Eigen/Geometry>

#include <cmath>

namespace tavk::impl {

namespace {

struct PoseState {
    Eigen::Vector3d p;
    Eigen::Quaterniond q;
};

PoseState toState(const OdometryTransform& t) {
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R(r, c) = t(r, c);
    // Float rotations drift from orthonormal: take the nearest rotation.
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(R, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d U = svd.matrixU(), V = svd.matrixV();
    // A negative determinant means U * V^T is a reflection, which no quaternion can hold. Flipping
    // the column of the smallest singular value gives the closest proper rotation.
    if ((U * V.transpose()).determinant() < 0) U.col(2) = -U.col(2);
    PoseState s{Eigen::Vector3d(t(0, 3), t(1, 3), t(2, 3)), Eigen::Quaterniond(U * V.transpose())};
    s.q.normalize();
    return s;
}

OdometryTransform toTransform(const PoseState& s) {
    const Eigen::Matrix3d R = s.q.normalized().toRotationMatrix();
    OdometryTransform t;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) t(r, c) = static_cast<float>(R(r, c));
        t(r, 3) = static_cast<float>(s.p[r]);
    }
    return t;
}

/// Residual of one link: the measured relative pose against the estimated one, the rotation error
/// as twice the vector part of the error quaternion, weighted by the square root of the
/// information.
class RelativePoseError {
public:
    RelativePoseError(const PoseState& measured, const std::array<double, 6>& information) : measured(measured) {
        // The solver squares residuals, which brings the information back: 4 gives weight 2, so an
        // error of 0.5 m becomes a residual of 1.
        for (int i = 0; i < 6; ++i) weight[i] = std::sqrt(information[static_cast<std::size_t>(i)]);
    }

    template <typename T>
    bool operator()(const T* pa, const T* qa, const T* pb, const T* qb, T* residuals) const {
        const Eigen::Map<const Eigen::Matrix<T, 3, 1>> pA(pa), pB(pb);
        const Eigen::Map<const Eigen::Quaternion<T>> qA(qa), qB(qb);
        // The conjugate is the inverse only for a unit quaternion; toState normalizes the start
        // value and the manifold keeps the length during the solve.
        const Eigen::Quaternion<T> qAInverse = qA.conjugate();
        const Eigen::Quaternion<T> qAB = qAInverse * qB;
        const Eigen::Matrix<T, 3, 1> pAB = qAInverse * (pB - pA);
        // This is the identity rotation when estimate and measurement agree, so its vector part is
        // then zero. For a small error, twice the vector part is close to the angle in radians.
        const Eigen::Quaternion<T> delta = measured.q.template cast<T>() * qAB.conjugate();
        const Eigen::Matrix<T, 3, 1> dp = pAB - measured.p.template cast<T>();
        for (int i = 0; i < 3; ++i) {
            residuals[i] = T(weight[i]) * dp[i];
            residuals[3 + i] = T(weight[3 + i]) * T(2.0) * delta.vec()[i];
        }
        return true;
    }

private:
    PoseState measured;
    double weight[6];
};

}  // namespace

PoseGraphResult optimizePoseGraph(const std::map<int, OdometryTransform>& poses, const std::vector<PoseLink>& links,
                                  const std::set<int>& fixed, int maxIterations) {
    std::map<int, PoseState> states;
    for (const auto& [id, pose] : poses) states.emplace(id, toState(pose));

    ceres::Problem problem;
    auto* manifold = new ceres::EigenQuaternionManifold;
    std::set<int> used;
    for (const auto& link : links) {
        const auto a = states.find(link.from), b = states.find(link.to);
        // Ceres does not accept one parameter block twice in the same residual, so a link from a
        // pose to itself is dropped along with unknown ids.
        if (a == states.end() || b == states.end() || link.from == link.to) continue;
        auto* cost = new ceres::AutoDiffCostFunction<RelativePoseError, 6, 3, 4, 3, 4>(
            new RelativePoseError(toState(link.transform), link.information));
        problem.AddResidualBlock(cost, nullptr, a->second.p.data(), a->second.q.coeffs().data(), b->second.p.data(),
                                 b->second.q.coeffs().data());
        used.insert(link.from);
        used.insert(link.to);
    }
    PoseGraphResult result;
    if (used.empty()) {
        // With no usable link the input goes back unchanged, without the round trip through
        // quaternions, and the costs and iterations stay zero.
        result.poses = poses;
        return result;
    }
    bool manifoldOwned = false;
    // Ceres knows only the blocks that a link brought in, and setting a manifold on an unknown
    // block is a fatal error, so this walks the used ids and not all states.
    for (int id : used) {
        auto& s = states.at(id);
        problem.SetManifold(s.q.coeffs().data(), manifold);
        manifoldOwned = true;
        if (fixed.count(id)) {
            problem.SetParameterBlockConstant(s.p.data());
            problem.SetParameterBlockConstant(s.q.coeffs().data());
        }
    }
    if (!manifoldOwned) delete manifold;

    ceres::Solver::Options options;
    options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
    options.max_num_iterations = maxIterations;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    result.initialCost = summary.initial_cost;
    result.finalCost = summary.final_cost;
    result.iterations = static_cast<int>(summary.iterations.size());
    // Poses without links are returned too, with their rotation made orthonormal by toState.
    for (const auto& [id, s] : states) result.poses.emplace(id, toTransform(s));
    return result;
}

}  // namespace tavk::impl
