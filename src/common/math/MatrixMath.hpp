#pragma once
// Helpers of the geometry records: matrix aliases over the toolkit and display names; internal.

#include <array>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraModel.hpp"
#include "tavk/utility/Matrix.hpp"

namespace tavk::impl::mat {

// The geometry records compute through the public matrix toolkit (tavk::matrix).
using Matrix3 = matrix::Matrix3x3;
using Matrix4 = matrix::Matrix4x4;
using Vec3 = std::array<float, 3>;

/// Maps the pixel (x, y) through m with the division by the third component.
inline std::array<float, 2> mapPoint(const Matrix3& m, float x, float y) {
    const auto v = matrix::dehomogenizePoint3(matrix::matVecMul(m, Vec3{x, y, 1.0f}));
    return {v[0], v[1]};
}

const char* socketName(CameraBoardSocket socket);
const char* modelName(CameraModel model);

}  // namespace tavk::impl::mat
