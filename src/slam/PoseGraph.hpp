#pragma once

#include "utility/InternalApi.hpp"
// An SE(3) pose graph: body poses joined by measured relative transforms, solved by least
// squares (Ceres, with the rotations as unit quaternions).

#include <array>
#include <map>
#include <set>
#include <vector>

#include "tavk/slam/OdometryTypes.hpp"

namespace tavk::impl {

/// A measured transform from keyframe `from` to keyframe `to` (pose(from)^-1 * pose(to)).
struct TAVK_INTERNAL_API PoseLink {
    enum class Type : int { Neighbour = 0, LoopClosure = 1 };
    int from = 0;
    int to = 0;
    Type type = Type::Neighbour;
    OdometryTransform transform;
    /// Diagonal of the information matrix: x, y, z (1/m^2) then rotation about x, y, z (1/rad^2).
    std::array<double, 6> information{1, 1, 1, 1, 1, 1};
};

struct TAVK_INTERNAL_API PoseGraphResult {
    std::map<int, OdometryTransform> poses;
    double initialCost = 0;
    double finalCost = 0;
    int iterations = 0;
};

/// Optimises the poses, starting from `poses`; ids in `fixed` stay where they are (at least one
/// per connected part of the graph, or the solution floats). Links to ids not in `poses` are
/// skipped.
TAVK_INTERNAL_API PoseGraphResult optimizePoseGraph(const std::map<int, OdometryTransform>& poses, const std::vector<PoseLink>& links,
                                  const std::set<int>& fixed, int maxIterations = 100);

}  // namespace tavk::impl
