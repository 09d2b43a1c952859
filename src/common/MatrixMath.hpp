#pragma once
// Names the geometry records share: the matrix types of tavk::matrix under short aliases, the
// pixel mapping through a 3x3 matrix, and display names of sockets and camera models.

#include <array>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraModel.hpp"
#include "tavk/utility/Matrix.hpp"

namespace tavk::impl::mat {

using Matrix3 = tavk::matrix::Matrix3x3;
using Matrix4 = tavk::matrix::Matrix4x4;
using Vec3 = std::array<float, 3>;

/// Maps the pixel (x, y) through m with the division by the third component (which must not
/// be below 1e-6 in magnitude).
inline std::array<float, 2> mapPoint(const Matrix3& m, float x, float y) {
    const auto v = tavk::matrix::dehomogenizePoint3(tavk::matrix::matVecMul(m, Vec3{x, y, 1.0f}));
    return {v[0], v[1]};
}

const char* socketName(CameraBoardSocket socket);
const char* modelName(CameraModel model);

}  // namespace tavk::impl::mat
