// Rotation vectors of rotation matrices, through Eigen's angle-axis conversion.

#include <Eigen/Geometry>
#include <stdexcept>

#include "tavk/utility/Matrix.hpp"

namespace tavk::matrix {

std::vector<float> matrixToVector(const NestedMatrix& rotation) {
    const bool shaped =
        rotation.size() == 3 && rotation[0].size() == 3 && rotation[1].size() == 3 && rotation[2].size() == 3;
    if (!shaped) throw std::invalid_argument("Expected a 3x3 rotation matrix.");
    Eigen::Matrix3d m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = rotation[r][c];
    // Through the unit quaternion: the angle lies in [0, pi] and the identity gives angle 0.
    const Eigen::AngleAxisd angleAxis(m);
    const Eigen::Vector3d v = angleAxis.axis() * angleAxis.angle();
    return {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())};
}

std::vector<float> rotationMatrixToVector(const NestedMatrix& rotation) {
    return matrixToVector(rotation);
}

std::vector<float> matrix3x3ToVector(const Matrix3x3& rotation) {
    return matrixToVector(matrix3x3ToVectorMatrix(rotation));
}

}  // namespace tavk::matrix
