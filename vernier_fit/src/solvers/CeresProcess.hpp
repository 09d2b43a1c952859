#pragma once

#include "core/InternalApi.hpp"

#include <array>
#include <limits>
#include <memory>

#include "core/model/ParameterRecords.hpp"
#include "core/tasks/Process.hpp"
#include "features/storage/FeatureDependentStorage.hpp"
#include "solvers/Cheirality.hpp"

namespace ceres {
class Problem;
}

namespace vrnf {

/// Refines the relative pose (rotation vector r, translation t with X_B = R(r) (X_A + t)) of a
/// stereo pair from its matched normalized points: one Sampson residual per match, the
/// translation moving only in direction, then the cheirality resolution and reliability test.
/// The outcome is `status`; the result pose is meaningful for codes 0 and 0xE500B.
class VRNF_INTERNAL_API CeresProcess : public Process {
public:
    CeresProcess(const std::array<double, 3>& rotation, const std::array<double, 3>& translation,
                 std::shared_ptr<const PointStorage> pointsA, std::shared_ptr<const PointStorage> pointsB,
                 const CeresSolverParameters& parameters);
    Task run() override;

    CeresSolverParameters parameters;
    std::array<double, 3> rotation;
    std::array<double, 3> translation;
    std::shared_ptr<const PointStorage> pointsA;
    std::shared_ptr<const PointStorage> pointsB;
    std::array<double, 3> resultRotation{};
    std::array<double, 3> resultTranslation{};
    double initialMeanResidual = std::numeric_limits<double>::max();
    double finalMeanResidual = std::numeric_limits<double>::max();
    CheiralityResult cheirality;

private:
    /// The body; returns the result code.
    uint32_t solve();
};

/// Mean |residual| of all residual blocks at the current parameter values, without the loss;
/// 0 for a problem without residuals.
VRNF_INTERNAL_API double meanAbsoluteResidual(ceres::Problem& problem);

}  // namespace vrnf
