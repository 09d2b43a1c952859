#pragma once

#include "core/InternalApi.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "solvers/AngleAxis.hpp"

namespace cv {
template <typename T>
class Point_;
}

namespace vrnf {

namespace detail {

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

template <typename Jet>
bool sameBits(const Jet& a, const Jet& b) {
    if(!sameBits(a.a, b.a)) return false;
    for(int i = 0; i < a.v.size(); ++i)
        if(!sameBits(a.v[i], b.v[i])) return false;
    return true;
}

/// E = [R t]x R of one pose, held per thread: a solver evaluates every match at the same pose in
/// turn, so E is built once per pose and not once per match. The values are those a fresh build
/// gives, bit for bit.
template <typename T>
struct EssentialOfPose {
    T rotation[3];
    T translation[3];
    T E[3][3];
    bool valid = false;

    bool holds(const T* r, const T* t) const {
        if(!valid) return false;
        for(int i = 0; i < 3; ++i)
            if(!sameBits(rotation[i], r[i]) || !sameBits(translation[i], t[i])) return false;
        return true;
    }

    void build(const T* r, const T* t) {
        T R[9];
        angleAxisToRotationMatrix(r, R);
        const auto at = [&R](int row, int col) -> const T& { return R[col * 3 + row]; };
        T u[3];
        for(int row = 0; row < 3; ++row) u[row] = at(row, 0) * t[0] + at(row, 1) * t[1] + at(row, 2) * t[2];
        for(int col = 0; col < 3; ++col) {
            E[0][col] = -u[2] * at(1, col) + u[1] * at(2, col);
            E[1][col] = u[2] * at(0, col) - u[0] * at(2, col);
            E[2][col] = -u[1] * at(0, col) + u[0] * at(1, col);
        }
        for(int i = 0; i < 3; ++i) {
            rotation[i] = r[i];
            translation[i] = t[i];
        }
        valid = true;
    }
};

template <typename T>
const T (&essentialOf(const T* r, const T* t))[3][3] {
    thread_local EssentialOfPose<T> pose;
    if(!pose.holds(r, t)) pose.build(r, t);
    return pose.E;
}

}  // namespace detail

/// Sampson distance of one match of normalized points from the epipolar constraint of the pose
/// (rotation vector r, translation t) with E = [R t]x R. Both floors are 1e-20, so an exact
/// match gives 1e-10 and the derivative stays finite there. Evaluates on doubles and on Jets.
struct VRNF_INTERNAL_API SampsonErrorCost {
    SampsonErrorCost(double x1, double y1, double x2, double y2) : point1{x1, y1}, point2{x2, y2} {}

    template <typename T>
    bool operator()(const T* rotation, const T* translation, T* residual) const {
        using std::abs;
        using std::sqrt;
        const T(&E)[3][3] = detail::essentialOf(rotation, translation);
        // The points are constants: products with plain doubles, and the homogeneous 1 left out.
        T a[3];
        T b[3];
        for(int i = 0; i < 3; ++i) {
            a[i] = E[i][0] * point1[0] + E[i][1] * point1[1] + E[i][2];
            b[i] = E[0][i] * point2[0] + E[1][i] * point2[1] + E[2][i];
        }
        const T n = a[0] * point2[0] + a[1] * point2[1] + a[2];
        const T d = a[0] * a[0] + a[1] * a[1] + b[0] * b[0] + b[1] * b[1];
        residual[0] = sqrt(abs(n * n / (d + 1e-20)) + 1e-20);
        return true;
    }

    double point1[2];
    double point2[2];
};

/// Adds |Sampson residual| of match i of (first, second) under (rotation, translation) to `sum`
/// and 1 to `count`, for every element of `first`. `second` is read with bounds checks: when it
/// is shorter, std::out_of_range leaves what was added so far.
VRNF_INTERNAL_API void accumulateSampsonErrors(const std::vector<cv::Point_<double>>& first, const std::vector<cv::Point_<double>>& second,
                             const double* rotation, const double* translation, double& sum, uint64_t& count);

}  // namespace vrnf
