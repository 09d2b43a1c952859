#pragma once

#include <cmath>

namespace vrnf {

/// R(r) of a rotation vector r as a column-major 3 x 3 (R[col * 3 + row]). Rodrigues' formula
/// for every non-zero angle, however small; only an angle of exactly zero takes the first-order
/// form I + [r]x. (Ceres 2.1's own conversion switches at theta^2 <= DBL_EPSILON.) The angle is
/// a hypot so that tiny vectors do not underflow to zero. T is double or a ceres::Jet.
template <typename T>
void angleAxisToRotationMatrix(const T* r, T* R) {
    using std::cos;
    using std::hypot;
    using std::sin;
    const T theta = hypot(r[0], r[1], r[2]);
    if(theta != T(0.0)) {
        const T wx = r[0] / theta;
        const T wy = r[1] / theta;
        const T wz = r[2] / theta;
        const T c = cos(theta);
        const T s = sin(theta);
        const T k = T(1.0) - c;
        R[0] = c + wx * wx * k;
        R[1] = wz * s + wx * wy * k;
        R[2] = -wy * s + wx * wz * k;
        R[3] = wx * wy * k - wz * s;
        R[4] = c + wy * wy * k;
        R[5] = wx * s + wy * wz * k;
        R[6] = wy * s + wx * wz * k;
        R[7] = -wx * s + wy * wz * k;
        R[8] = c + wz * wz * k;
    } else {
        R[0] = T(1.0);
        R[1] = r[2];
        R[2] = -r[1];
        R[3] = -r[2];
        R[4] = T(1.0);
        R[5] = r[0];
        R[6] = r[1];
        R[7] = -r[0];
        R[8] = T(1.0);
    }
}

}  // namespace vrnf
