#pragma once

#include "core/InternalApi.hpp"

// Residuals of the multi-sensor adjustments, evaluated by Ceres on doubles and Jets. A sensor
// pose is a 4 x 4 world-to-camera transform [R t; 0 0 0 1]; its centre is -R^T t.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/LU>

#include "solvers/AngleAxis.hpp"
#include "vrnf/WorldConstraints.hpp"

namespace vrnf {

template <typename T>
using Pose4 = Eigen::Matrix<T, 4, 4>;
template <typename T>
using Vec3 = Eigen::Matrix<T, 3, 1>;

/// One edge of the chain of sensor poses: pose[to] = scaled(relative) * pose[from].
struct VRNF_INTERNAL_API BaselineTreeEdge {
    uint64_t from = 0;
    uint64_t to = 0;
    /// The parameter block holding this edge's log-scale.
    uint64_t scaleIndex = 0;
    /// From the parent's camera frame into the child's.
    Eigen::Matrix4d relative = Eigen::Matrix4d::Identity();
};

template <typename T>
Vec3<T> sensorCentre(const Pose4<T>& pose) {
    return -pose.template topLeftCorner<3, 3>().transpose() * pose.template block<3, 1>(0, 3);
}

template <typename T>
T euclideanDistance(const Vec3<T>& a, const Vec3<T>& b) {
    using std::sqrt;
    const Vec3<T> d = a - b;
    return sqrt(d(0) * d(0) + d(1) * d(1) + d(2) * d(2));
}

/// The poses with every sensor k = 1 .. sensorCount-1 turned about its own centre by the angle
/// of parameter block k-1 about its axis (a zero axis leaves it); sensor 0 and the fixed poses
/// after the adjustable ones are copied unchanged.
template <typename T>
std::vector<Pose4<T>> applyVergence(T const* const* parameters, const std::vector<Eigen::Matrix4d>& initialPoses,
                                    const std::vector<Eigen::Vector3d>& vergenceAxes, std::size_t sensorCount) {
    std::vector<Pose4<T>> poses;
    poses.reserve(initialPoses.size());
    for(const Eigen::Matrix4d& pose : initialPoses) poses.push_back(pose.cast<T>());
    for(std::size_t k = 1; k < sensorCount; ++k) {
        const Eigen::Vector3d& axis = vergenceAxes[k - 1];
        if(!(axis.squaredNorm() > 0.0)) continue;
        const T theta = parameters[k - 1][0];
        const T rotationVector[3] = {-theta * axis(0), -theta * axis(1), -theta * axis(2)};
        T columns[9];
        angleAxisToRotationMatrix(rotationVector, columns);
        const Eigen::Map<const Eigen::Matrix<T, 3, 3>> vergence(columns);
        const Eigen::Matrix<T, 3, 3> rotation = initialPoses[k].topLeftCorner<3, 3>().cast<T>() * vergence;
        const Vec3<T> centre = sensorCentre<double>(initialPoses[k]).cast<T>();
        poses[k].template topLeftCorner<3, 3>() = rotation;
        poses[k].template block<3, 1>(0, 3) = -rotation * centre;
    }
    return poses;
}

/// The point nearest in least squares to the viewing rays of the observations. One observation
/// or parallel rays give a non-finite point.
template <typename T>
Vec3<T> triangulateMidpoint(const std::vector<ResolvedObservation>& observations, const std::vector<Pose4<T>>& poses) {
    using std::sqrt;
    Eigen::Matrix<T, 3, 3> M = Eigen::Matrix<T, 3, 3>::Zero();
    Vec3<T> v = Vec3<T>::Zero();
    for(const ResolvedObservation& observation : observations) {
        const Pose4<T>& pose = poses[observation.sensorIndex];
        const Eigen::Matrix<T, 3, 3> Rt = pose.template topLeftCorner<3, 3>().transpose();
        const Vec3<T> w = Rt * Vec3<T>(T(observation.x), T(observation.y), T(1.0));
        const Vec3<T> d = w / sqrt(w(0) * w(0) + w(1) * w(1) + w(2) * w(2));
        const Vec3<T> c = -Rt * pose.template block<3, 1>(0, 3);
        const Eigen::Matrix<T, 3, 3> P = Eigen::Matrix<T, 3, 3>::Identity() - d * d.transpose();
        M += P;
        v += P * c;
    }
    return M.inverse() * v;
}

/// Distance between the centres of sensors A and B along the chain of scaled tree edges, minus
/// the kept baseline. One size-1 parameter block (a log-scale) per tree edge.
struct VRNF_INTERNAL_API BaselineScaleResidual {
    template <typename T>
    bool operator()(T const* const* parameters, T* residual) const {
        using std::exp;
        std::vector<Pose4<T>> poses(sensorCount, Pose4<T>::Identity());
        poses[0] = rootPose.cast<T>();
        for(const BaselineTreeEdge& edge : edges) {
            Pose4<T> scaled = edge.relative.cast<T>();
            scaled.template block<3, 1>(0, 3) *= exp(parameters[edge.scaleIndex][0]);
            poses[edge.to] = scaled * poses[edge.from];
        }
        residual[0] = euclideanDistance<T>(sensorCentre<T>(poses[sensorA]), sensorCentre<T>(poses[sensorB])) - T(distance);
        return true;
    }

    uint64_t sensorA = 0;
    uint64_t sensorB = 0;
    double distance = 0.0;
    Eigen::Matrix4d rootPose = Eigen::Matrix4d::Identity();
    std::vector<BaselineTreeEdge> edges;
    uint64_t sensorCount = 0;
};

/// Distance between a triangulated world point and a second one (or a sensor's centre) minus
/// the known distance, under the vergence angles of the non-reference sensors (one size-1
/// parameter block each).
struct VRNF_INTERNAL_API WorldDistanceResidual {
    WorldDistanceResidual(std::vector<ResolvedObservation> observationsA,
                          std::optional<std::vector<ResolvedObservation>> observationsB,
                          std::optional<uint64_t> sensor, double distance, std::vector<Eigen::Matrix4d> initialPoses,
                          std::vector<Eigen::Vector3d> vergenceAxes, uint64_t sensorCount)
        : observationsA(std::move(observationsA)),
          observationsB(std::move(observationsB)),
          sensor(sensor),
          distance(distance),
          initialPoses(std::move(initialPoses)),
          vergenceAxes(std::move(vergenceAxes)),
          sensorCount(sensorCount) {}

    template <typename T>
    bool operator()(T const* const* parameters, T* residual) const {
        const std::vector<Pose4<T>> poses = applyVergence<T>(parameters, initialPoses, vergenceAxes, sensorCount);
        const Vec3<T> a = triangulateMidpoint<T>(observationsA, poses);
        const Vec3<T> b = observationsB ? triangulateMidpoint<T>(*observationsB, poses) : sensorCentre<T>(poses[*sensor]);
        residual[0] = euclideanDistance<T>(a, b) - T(distance);
        return true;
    }

    std::vector<ResolvedObservation> observationsA;
    std::optional<std::vector<ResolvedObservation>> observationsB;
    std::optional<uint64_t> sensor;
    double distance;
    std::vector<Eigen::Matrix4d> initialPoses;
    std::vector<Eigen::Vector3d> vergenceAxes;
    uint64_t sensorCount;
};

}  // namespace vrnf
