#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "solvers/AngleAxis.hpp"

namespace cv {
template <typename T>
class Point_;
}

namespace vrnf {

/// Sampson distance of one match of normalized points from the epipolar constraint of the pose
/// (rotation vector r, translation t) with E = [R t]x R. Both floors are 1e-20, so an exact
/// match gives 1e-10 and the derivative stays finite there. Evaluates on doubles and on Jets.
struct SampsonErrorCost {
    SampsonErrorCost(double x1, double y1, double x2, double y2) : point1{x1, y1}, point2{x2, y2} {}

    template <typename T>
    bool operator()(const T* rotation, const T* translation, T* residual) const {
        using std::abs;
        using std::sqrt;
        T R[9];
        angleAxisToRotationMatrix(rotation, R);
        const auto r = [&R](int row, int col) -> const T& { return R[col * 3 + row]; };
        T u[3];
        for(int row = 0; row < 3; ++row) u[row] = r(row, 0) * translation[0] + r(row, 1) * translation[1] + r(row, 2) * translation[2];
        // E = [u]x R, row by row.
        T E[3][3];
        for(int col = 0; col < 3; ++col) {
            E[0][col] = -u[2] * r(1, col) + u[1] * r(2, col);
            E[1][col] = u[2] * r(0, col) - u[0] * r(2, col);
            E[2][col] = -u[1] * r(0, col) + u[0] * r(1, col);
        }
        const T x1[3] = {T(point1[0]), T(point1[1]), T(1.0)};
        const T x2[3] = {T(point2[0]), T(point2[1]), T(1.0)};
        T a[3];
        T b[3];
        for(int i = 0; i < 3; ++i) {
            a[i] = E[i][0] * x1[0] + E[i][1] * x1[1] + E[i][2] * x1[2];
            b[i] = E[0][i] * x2[0] + E[1][i] * x2[1] + E[2][i] * x2[2];
        }
        const T n = x2[0] * a[0] + x2[1] * a[1] + x2[2] * a[2];
        const T d = a[0] * a[0] + a[1] * a[1] + b[0] * b[0] + b[1] * b[1];
        residual[0] = sqrt(abs(n * n / (d + T(1e-20))) + T(1e-20));
        return true;
    }

    double point1[2];
    double point2[2];
};

/// Adds |Sampson residual| of match i of (first, second) under (rotation, translation) to `sum`
/// and 1 to `count`, for every element of `first`. `second` is read with bounds checks: when it
/// is shorter, std::out_of_range leaves what was added so far.
void accumulateSampsonErrors(const std::vector<cv::Point_<double>>& first, const std::vector<cv::Point_<double>>& second,
                             const double* rotation, const double* translation, double& sum, uint64_t& count);

}  // namespace vrnf
