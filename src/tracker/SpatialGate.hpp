#pragma once
// Distance of two 3D points (rows x, y, z in millimetres) against a gate that grows with their
// mean depth; shared by both association rounds.

#include <algorithm>
#include <cmath>

#include <Eigen/Core>

namespace tavk::impl {

struct SpatialGate {
    float distance = 0.0f;
    float gate = 1.0f;

    bool within() const { return distance <= gate; }
    /// 1 at the same point, falling to 0 at the gate and beyond.
    float proximity() const { return 1.0f - std::min(1.0f, distance / gate); }
};

/// `baseDistance` in millimetres; the gate grows by `depthScale` times the mean depth in metres.
inline SpatialGate spatialGate(const Eigen::MatrixXf& a, Eigen::Index i, const Eigen::MatrixXf& b, Eigen::Index j,
                               float baseDistance, float depthScale) {
    const float dx = a(i, 0) - b(j, 0);
    const float dy = a(i, 1) - b(j, 1);
    const float dz = a(i, 2) - b(j, 2);
    SpatialGate g;
    g.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float meanDepth = std::max(1.0f, 0.5f * (a(i, 2) + b(j, 2)));
    g.gate = std::max(1.0f, baseDistance * (1.0f + meanDepth * 0.001f * depthScale));
    return g;
}

}  // namespace tavk::impl
