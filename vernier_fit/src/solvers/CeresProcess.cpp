/*
 * Refines the relative pose of a stereo pair by minimising Sampson errors over three kinds of
 * matches, and reports the outcome as a numeric code. The work is done on local copies r and t, to
 * which the Ceres problem holds raw pointers, so writing to these arrays changes the state that
 * the problem evaluates and solves. Input checks come first, then the residual blocks, an optional
 * reseed, the solve and finally the cheirality step. The input pose stays untouched, and the
 * result pose is written only after the solver has ended without reporting non-convergence or
 * failure.
 */
#include "solvers/CeresProcess.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <ceres/autodiff_cost_function.h>
#include <ceres/loss_function.h>
#include <ceres/manifold.h>
#include <ceres/problem.h>
#include <ceres/solver.h>
#include <ceres/sphere_manifold.h>

#include "solvers/LossFunctions.hpp"
#include "solvers/SampsonErrorCost.hpp"

namespace vrnf {

namespace {

constexpr double tinyLength = 2.220446049250313e-16;
constexpr double degrees = std::numbers::pi / 180.0;

bool finite(const std::array<double, 3>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

double norm(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

bool validCheiralitySettings(const CeresSolverParameters& p) {
    return std::isfinite(p.minInFrontFraction) && p.minInFrontFraction >= 0.0 && p.minInFrontFraction <= 1.0 &&
           std::isfinite(p.minParallaxDeg) && p.minParallaxDeg >= 0.0 && p.minParallaxDeg < 180.0 &&
           p.minReliablePoints >= 5 && std::isfinite(p.maxReseedAngleDeg) && p.maxReseedAngleDeg >= 0.0;
}

std::size_t totalOf(const std::shared_ptr<const PointStorage>& storage) {
    std::size_t total = 0;
    for(const auto& container : {storage->point, storage->sift, storage->charuco})
        if(container) total += container->size();
    return total;
}

}  // namespace

// Evaluate reads the parameter arrays as they are now, so the same function serves before and
// after the solve. Residuals -2, 1 and 3 give 2.
double meanAbsoluteResidual(ceres::Problem& problem) {
    ceres::Problem::EvaluateOptions options;
    options.apply_loss_function = false;
    options.num_threads = 1;
    double cost = 0.0;
    std::vector<double> residuals;
    problem.Evaluate(options, &cost, &residuals, nullptr, nullptr);
    if(residuals.empty()) return 0.0;
    double sum = 0.0;
    for(const double r : residuals) sum += std::abs(r);
    return sum / static_cast<double>(residuals.size());
}

CeresProcess::CeresProcess(const std::array<double, 3>& rotation, const std::array<double, 3>& translation,
                           std::shared_ptr<const PointStorage> pointsA, std::shared_ptr<const PointStorage> pointsB,
                           const CeresSolverParameters& parameters)
    : parameters(parameters),
      rotation(rotation),
      translation(translation),
      pointsA(std::move(pointsA)),
      pointsB(std::move(pointsB)) {
    // Until run replaces it, the status is an error, so a process that never ran cannot pass for a
    // success.
    status = Result<void>::error(0xE5001);
}

Task CeresProcess::run() {
    // The code from solve goes into status alone. The coroutine returns a plain Result whatever
    // happened, so callers must read status.
    status = Result<void>::error(solve());
    co_return Result<void>{};
}

uint32_t CeresProcess::solve() {
    const CeresSolverParameters& p = parameters;
    if(!validCheiralitySettings(p)) return 0xE500C;
    // The null tests must stay first, because the later checks dereference both storages.
    if(!pointsA || !pointsB || totalOf(pointsA) == 0 || totalOf(pointsB) == 0) return 0xE5004;
    if(!finite(rotation) || !finite(translation) || !isFiniteStorage(pointsA) || !isFiniteStorage(pointsB))
        return 0xE5007;
    if(pointsA->totalSize() < p.minMatchedPoints || pointsB->totalSize() < p.minMatchedPoints) return 0xE5008;
    // Only the direction of the translation is refined, and a vector of no length has none.
    if(norm(translation) < tinyLength) return 0xE5005;

    std::array<double, 3> r = rotation;
    std::array<double, 3> t = translation;
    // Until the problem takes it over, the loss belongs to this frame.
    std::unique_ptr<ceres::LossFunction> loss(makeLossFunction(p.lossType, static_cast<double>(p.lossScale)));
    // The loop below reads both sides with one index, so paired containers must have equal sizes.
    // These checks run while the unique_ptr still owns the loss, so it is freed if one of them
    // throws.
    checkNormalizedSizes(*pointsA->point, *pointsB->point, "point");
    checkNormalizedSizes(*pointsA->sift, *pointsB->sift, "sift");
    checkNormalizedSizes(*pointsA->charuco, *pointsB->charuco, "charuco");

    ceres::Problem problem;
    ceres::LossFunction* sharedLoss = loss.release();
    bool lossOwned = false;
    for(const auto& [a, b] : {std::pair{pointsA->point, pointsB->point}, std::pair{pointsA->sift, pointsB->sift},
                              std::pair{pointsA->charuco, pointsB->charuco}}) {
        for(std::size_t i = 0; i < a->size(); ++i) {
            // One residual with two blocks of three parameters; the order r, t in AddResidualBlock
            // must match the template sizes and the functor's arguments.
            auto* cost = new ceres::AutoDiffCostFunction<SampsonErrorCost, 1, 3, 3>(
                new SampsonErrorCost((*a)[i].x, (*a)[i].y, (*b)[i].x, (*b)[i].y));
            problem.AddResidualBlock(cost, sharedLoss, r.data(), t.data());
            lossOwned = true;
        }
    }
    // The problem frees a shared loss once, but only if some block handed it over. Without any
    // block it has to be deleted here.
    if(!lossOwned) delete sharedLoss;
    // Taken before the reseed, so it measures the caller's pose and not the new starting point.
    initialMeanResidual = meanAbsoluteResidual(problem);

    // Reseeding may replace the translation, so it is skipped when that must stay fixed. The
    // assignments write into the arrays the problem already points to, so the blocks need no
    // rebuilding.
    if(!p.holdTranslation && p.reseedFromEssential) {
        const PoseVectors seeded = reseedPoseFromEssentialMatrix(rotation, translation, pointsA, pointsB,
                                                                 p.minParallaxDeg * degrees,
                                                                 p.maxReseedAngleDeg * degrees);
        r = seeded.first;
        t = seeded.second;
        if(!finite(r) || !finite(t)) return 0xE5007;
    }

    ceres::Solver::Options options;
    // Dense QR suits this shape: one row per match and at most six columns.
    options.linear_solver_type = ceres::DENSE_QR;
    options.function_tolerance = static_cast<double>(p.functionTolerance);
    options.parameter_tolerance = static_cast<double>(p.parameterTolerance);
    options.gradient_tolerance = static_cast<double>(p.gradientTolerance);
    options.max_num_iterations = p.maxIterations;
    // A held translation leaves three free parameters. Otherwise the manifold lets t move in two
    // directions while its length stays the same, since the epipolar constraint cannot determine
    // that length; the problem takes ownership of the manifold.
    if(p.holdTranslation)
        problem.SetParameterBlockConstant(t.data());
    else
        problem.SetManifold(t.data(), new ceres::SphereManifold<3>());
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.use_inner_iterations = p.useInnerIterations;
    options.initial_trust_region_radius = static_cast<double>(p.initialTrustRegionRadius);
    options.min_trust_region_radius = static_cast<double>(p.minTrustRegionRadius);

    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    // Computed ahead of the termination checks, so the final mean is available even when an error
    // code follows.
    finalMeanResidual = meanAbsoluteResidual(problem);
    if(summary.termination_type == ceres::NO_CONVERGENCE) return 0xE5003;
    if(summary.termination_type == ceres::FAILURE) return 0xE5002;

    resultRotation = r;
    resultTranslation = t;
    if(norm(resultTranslation) < tinyLength) return 0xE5002;
    // With a held translation the cheirality member keeps its default and minInFrontFraction is
    // not applied.
    if(p.holdTranslation) return 0;

    cheirality = resolveCheirality(resultRotation, resultTranslation, pointsA, pointsB, p.minParallaxDeg * degrees);
    // The resolved pose is stored before the reliability test, so it is in place even when 0xE500B
    // is returned.
    resultRotation = cheirality.rotation;
    resultTranslation = cheirality.translation;
    if(p.minInFrontFraction > 0.0) {
        const uint64_t n = cheirality.reliableCount;
        const uint64_t m = cheirality.inFrontCount;
        const uint64_t N = cheirality.totalCount;
        // Testing n == 0 first also avoids a division by zero. With minReliablePoints = 5, 3
        // reliable points out of 100 fail, but 3 out of 3 pass the count test because none were
        // unreliable. With n = 100 and m = 70, a required fraction of 0.75 fails.
        if(n == 0 || (n < N && n < p.minReliablePoints) ||
           p.minInFrontFraction > static_cast<double>(m) / static_cast<double>(n))
            return 0xE500B;
    }
    return 0;
}

}  // namespace vrnf
