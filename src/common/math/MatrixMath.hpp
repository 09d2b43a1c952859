#pragma once
// Helpers of the geometry records: matrix aliases over the toolkit and display names; internal.

#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraModel.hpp"
#include "tavk/utility/Matrix.hpp"

namespace tavk::impl::mat {

// The geometry records compute through the public matrix toolkit (tavk::matrix).
using Matrix3 = matrix::Matrix3x3;
using Matrix4 = matrix::Matrix4x4;
using Vec3 = std::array<float, 3>;

/// Maps the pixel (x, y) through m with the division by the third component: the operations of
/// matrix::matVecMul and matrix::dehomogenizePoint3 in their order (sums from 0, so results are
/// bit for bit theirs), written here so that a point costs no calls into the toolkit.
inline std::array<float, 2> mapPoint(const Matrix3& m, float x, float y) {
    const Vec3 in{x, y, 1.0f};
    Vec3 v{};
    for (std::size_t i = 0; i < 3; ++i) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < 3; ++k) sum += m[i][k] * in[k];
        v[i] = sum;
    }
    if (std::fabs(v[2]) < 1e-6f) throw std::runtime_error("Cannot dehomogenize point with z close to zero.");
    return {v[0] / v[2], v[1] / v[2]};
}

const char* socketName(CameraBoardSocket socket);
const char* modelName(CameraModel model);

}  // namespace tavk::impl::mat
