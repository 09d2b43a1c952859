// The homography of four point pairs: the 8x8 linear system solved with a full-pivot LU.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tavk/utility/Matrix.hpp"

namespace tavk::matrix {

Matrix3x3 getHomographyMatrix(const std::array<Point2f, 4>& src, const std::array<Point2f, 4>& dst) {
    constexpr const char* UNSOLVABLE = "Cannot compute homography matrix from the provided point pairs.";
    Eigen::Matrix<double, 8, 8> a;
    Eigen::Matrix<double, 8, 1> b;
    for (int i = 0; i < 4; ++i) {
        const double x = src[i].x, y = src[i].y, u = dst[i].x, v = dst[i].y;
        a.row(2 * i) << x, y, 1.0, 0.0, 0.0, 0.0, -x * u, -y * u;
        a.row(2 * i + 1) << 0.0, 0.0, 0.0, x, y, 1.0, -x * v, -y * v;
        b(2 * i) = u;
        b(2 * i + 1) = v;
    }
    // The default threshold counts pivots above 8 * epsilon * |largest pivot|.
    const Eigen::FullPivLU<Eigen::Matrix<double, 8, 8>> lu(a);
    if (lu.rank() != 8) throw std::runtime_error(UNSOLVABLE);
    const Eigen::Matrix<double, 8, 1> h = lu.solve(b);
    if (!h.allFinite()) throw std::runtime_error(UNSOLVABLE);
    const double scale = std::max({1.0, a.norm() * h.norm(), b.norm()});
    if ((a * h - b).norm() / scale > 1e-10) throw std::runtime_error(UNSOLVABLE);
    auto f = [&](int i) { return static_cast<float>(h(i)); };
    return {{{f(0), f(1), f(2)}, {f(3), f(4), f(5)}, {f(6), f(7), 1.0f}}};
}

}  // namespace tavk::matrix
