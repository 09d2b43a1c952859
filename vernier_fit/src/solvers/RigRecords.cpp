/*
 * Names the frames of a rig problem and converts its transforms between the row-major record, the
 * 4 x 4 matrix and the rotation-vector form.
 */
#include "solvers/RigRecords.hpp"

#include <cmath>

#include "core/math/Utils.hpp"

namespace vrnf {

// Names sort as text, so "1-device-10" comes before "1-device-2", and both come after
// "0-reference".
std::string deviceFrameName(std::size_t k) { return "1-device-" + std::to_string(k); }

std::string sensorFrameName(std::size_t index) { return "sensor-" + std::to_string(index); }

Eigen::Matrix4d toMatrix(const RigidTransform& transform) {
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    for(int row = 0; row < 3; ++row) {
        // Row-major indexing: row 1, column 2 is element 5. toRigidTransform uses the same index,
        // so the two functions undo each other for matrices whose last row is 0 0 0 1.
        for(int col = 0; col < 3; ++col) matrix(row, col) = transform.rotation[static_cast<std::size_t>(row * 3 + col)];
        matrix(row, 3) = transform.translation[static_cast<std::size_t>(row)];
    }
    return matrix;
}

RigidTransform toRigidTransform(const Eigen::Matrix4d& matrix) {
    RigidTransform transform;
    for(int row = 0; row < 3; ++row) {
        for(int col = 0; col < 3; ++col) transform.rotation[static_cast<std::size_t>(row * 3 + col)] = matrix(row, col);
        transform.translation[static_cast<std::size_t>(row)] = matrix(row, 3);
    }
    return transform;
}

Eigen::Matrix4d poseToTransform(const std::array<double, 3>& rvec, const std::array<double, 3>& tvec) {
    Pose pose;
    pose.translation = tvec;
    const double norm = std::sqrt(rvec[0] * rvec[0] + rvec[1] * rvec[1] + rvec[2] * rvec[2]);
    // A negligible or undefined rotation is none at all, so the conversion never divides by it.
    if(norm > 1e-15) pose.rotation = rvec;
    return globalUtils().poseToMatrix(pose);
}

}  // namespace vrnf
