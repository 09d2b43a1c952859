#pragma once

#include "core/InternalApi.hpp"
// The two residuals of the rig refinement. Each parameter block is one device's pose: rotation
// vector then translation, from reference coordinates into the device's coordinates. Sensor
// extrinsics (device into sensor) are 4 x 4 column-major. Written once as templates so that a
// value-only evaluation runs on doubles and the Jacobians come from ceres::Jet.

#include <array>
#include <cmath>
#include <cstring>

#include "solvers/AngleAxis.hpp"

namespace vrnf {

namespace rig {

/// Camera pose (Rc column-major, tc) of a sensor: Rc = Rs R(rvec), tc = Rs tvec + ts.
template <typename T>
void cameraPose(const T* pose, const std::array<double, 16>& extrinsics, T* Rc, T* tc) {
    T R[9];
    angleAxisToRotationMatrix(pose, R);
    for(int row = 0; row < 3; ++row) {
        for(int col = 0; col < 3; ++col) {
            T sum = T(0.0);
            for(int k = 0; k < 3; ++k) sum += extrinsics[static_cast<std::size_t>(k * 4 + row)] * R[col * 3 + k];
            Rc[col * 3 + row] = sum;
        }
        T t = T(extrinsics[static_cast<std::size_t>(12 + row)]);
        for(int k = 0; k < 3; ++k) t += extrinsics[static_cast<std::size_t>(k * 4 + row)] * pose[3 + k];
        tc[row] = t;
    }
}

/// -Rc^T tc: the camera centre in reference coordinates.
template <typename T>
void cameraCentre(const T* Rc, const T* tc, T* centre) {
    for(int i = 0; i < 3; ++i) centre[i] = -(Rc[i * 3 + 0] * tc[0] + Rc[i * 3 + 1] * tc[1] + Rc[i * 3 + 2] * tc[2]);
}

inline double valueOf(double x) { return x; }
template <typename J>
double valueOf(const J& x) {
    return x.a;
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }
template <typename J>
bool sameBits(const J& a, const J& b) {
    if(!sameBits(a.a, b.a)) return false;
    for(int i = 0; i < a.v.size(); ++i)
        if(!sameBits(a.v[i], b.v[i])) return false;
    return true;
}

/// E = [trel]x Rrel between the cameras of two sensors on two device poses.
template <typename T>
void relativeEssential(const T* poseA, const T* poseB, const std::array<double, 16>& extrinsicsA,
                       const std::array<double, 16>& extrinsicsB, T (&E)[3][3]) {
    T RcA[9], tcA[3], RcB[9], tcB[3];
    cameraPose(poseA, extrinsicsA, RcA, tcA);
    cameraPose(poseB, extrinsicsB, RcB, tcB);
    // Rrel = RcB RcA^T, trel = tcB - Rrel tcA (all column-major).
    T Rrel[9];
    for(int row = 0; row < 3; ++row) {
        for(int col = 0; col < 3; ++col) {
            T sum = T(0.0);
            for(int k = 0; k < 3; ++k) sum += RcB[k * 3 + row] * RcA[k * 3 + col];
            Rrel[col * 3 + row] = sum;
        }
    }
    T trel[3];
    for(int row = 0; row < 3; ++row) {
        trel[row] = tcB[row] - (Rrel[row] * tcA[0] + Rrel[3 + row] * tcA[1] + Rrel[6 + row] * tcA[2]);
    }
    // E = [trel]x Rrel, row by row: row i of [t]x times each column of Rrel.
    const T skew[3][3] = {{T(0.0), -trel[2], trel[1]}, {trel[2], T(0.0), -trel[0]}, {-trel[1], trel[0], T(0.0)}};
    for(int row = 0; row < 3; ++row) {
        for(int col = 0; col < 3; ++col) {
            E[row][col] = skew[row][0] * Rrel[col * 3 + 0] + skew[row][1] * Rrel[col * 3 + 1] +
                          skew[row][2] * Rrel[col * 3 + 2];
        }
    }
}

/// The last E built on this thread with what it was built from: the solver evaluates the
/// matches of one sensor pair in turn at the same poses, so E is built once per pair and pose,
/// not once per match. The values are those a fresh build gives, bit for bit.
template <typename T>
struct EssentialOfPair {
    T poseA[6];
    T poseB[6];
    std::array<double, 16> extrinsicsA{};
    std::array<double, 16> extrinsicsB{};
    T E[3][3];
    bool valid = false;

    bool holds(const T* a, const T* b, const std::array<double, 16>& ea, const std::array<double, 16>& eb) const {
        if(!valid) return false;
        for(std::size_t i = 0; i < 16; ++i)
            if(!sameBits(extrinsicsA[i], ea[i]) || !sameBits(extrinsicsB[i], eb[i])) return false;
        for(int i = 0; i < 6; ++i)
            if(!sameBits(poseA[i], a[i]) || !sameBits(poseB[i], b[i])) return false;
        return true;
    }
};

template <typename T>
const T (&essentialOf(const T* poseA, const T* poseB, const std::array<double, 16>& extrinsicsA,
                      const std::array<double, 16>& extrinsicsB))[3][3] {
    thread_local EssentialOfPair<T> last;
    if(!last.holds(poseA, poseB, extrinsicsA, extrinsicsB)) {
        relativeEssential(poseA, poseB, extrinsicsA, extrinsicsB, last.E);
        for(int i = 0; i < 6; ++i) {
            last.poseA[i] = poseA[i];
            last.poseB[i] = poseB[i];
        }
        last.extrinsicsA = extrinsicsA;
        last.extrinsicsB = extrinsicsB;
        last.valid = true;
    }
    return last.E;
}

}  // namespace rig

/// The signed Sampson distance of one match between a sensor of device A and a sensor of
/// device B, in normalized image coordinates. Blocks: pose of A's device, pose of B's device.
struct VRNF_INTERNAL_API RigSampsonResidual {
    std::array<double, 2> pointA{};
    std::array<double, 2> pointB{};
    std::array<double, 16> extrinsicsA{};
    std::array<double, 16> extrinsicsB{};

    template <typename T>
    bool operator()(const T* poseA, const T* poseB, T* residual) const {
        const T(&E)[3][3] = rig::essentialOf(poseA, poseB, extrinsicsA, extrinsicsB);
        const double p[3] = {pointA[0], pointA[1], 1.0};
        const double q[3] = {pointB[0], pointB[1], 1.0};
        T l[3], m[3];
        for(int i = 0; i < 3; ++i) {
            l[i] = E[i][0] * p[0] + E[i][1] * p[1] + E[i][2] * p[2];
            m[i] = E[0][i] * q[0] + E[1][i] * q[1] + E[2][i] * q[2];
        }
        const T numerator = q[0] * l[0] + q[1] * l[1] + q[2] * l[2];
        using std::sqrt;
        // The constant keeps a degenerate pose (no translation between the cameras) finite.
        residual[0] = numerator / sqrt(l[0] * l[0] + l[1] * l[1] + m[0] * m[0] + m[1] * m[1] + T(1e-20));
        return true;
    }
};

/// The distance between two camera centres minus the known distance. Blocks: pose of the
/// first sensor's device, pose of the second sensor's device.
struct VRNF_INTERNAL_API CameraDistanceResidual {
    std::array<double, 16> extrinsicsA{};
    std::array<double, 16> extrinsicsB{};
    double distance = 0.0;

    template <typename T>
    bool operator()(const T* poseA, const T* poseB, T* residual) const {
        T RcA[9], tcA[3], RcB[9], tcB[3], centreA[3], centreB[3];
        rig::cameraPose(poseA, extrinsicsA, RcA, tcA);
        rig::cameraPose(poseB, extrinsicsB, RcB, tcB);
        rig::cameraCentre(RcA, tcA, centreA);
        rig::cameraCentre(RcB, tcB, centreB);
        const T dx = centreA[0] - centreB[0];
        const T dy = centreA[1] - centreB[1];
        const T dz = centreA[2] - centreB[2];
        const T squared = dx * dx + dy * dy + dz * dz;
        // The norm has no derivative where the centres coincide (sqrt' is infinite, times a zero
        // direction): there the residual is -distance with a zero derivative, so the solver
        // never meets a NaN. Everywhere else the distance is exact.
        if(!(rig::valueOf(squared) > 0.0)) {
            residual[0] = T(-distance) + T(0.0) * squared;
            return true;
        }
        using std::sqrt;
        residual[0] = sqrt(squared) - distance;
        return true;
    }
};

}  // namespace vrnf
