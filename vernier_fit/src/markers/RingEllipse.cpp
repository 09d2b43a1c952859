/*
 * Supplies the ellipse geometry for ring decoding, working on cv::RotatedRect, whose size holds
 * full axis lengths and whose angle is in degrees. The robust fit alternates between fitting and
 * re-selecting points, measuring each residual with rayEllipseDistance. The common centre of two
 * circles comes from an eigenvector of their combined conics, which ellipseToConic builds. The
 * functions share no state and report failure through an empty optional or the valid flag.
 */
#include "markers/RingEllipse.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

#include <Eigen/Dense>
#include <opencv2/imgproc.hpp>

namespace vrnf {

namespace {
constexpr double degrees = 3.14159265358979323846 / 180.0;

// Copies by index because Matx stores row by row and Eigen's default is column by column.
Eigen::Matrix3d toEigen(const cv::Matx33d& m) {
    Eigen::Matrix3d out;
    for(int r = 0; r < 3; ++r)
        for(int c = 0; c < 3; ++c) out(r, c) = m(r, c);
    return out;
}
}  // namespace

// Rotates into the ellipse's axes and divides by the semi-axes, so the curve becomes the unit
// circle and a quadratic in t remains. The direction is not normalised again, which keeps t in
// pixels: semi-axes 20 and 10, origin at the centre and angle 0 give du = 0.05, qa = 0.0025, qc =
// -1 and t = 0.1 / 0.005 = 20.
std::optional<double> rayEllipseDistance(const cv::RotatedRect& ellipse, const cv::Point2d& origin, double angle) {
    const double alpha = ellipse.angle * degrees;
    const double ca = std::cos(alpha);
    const double sa = std::sin(alpha);
    const double a = ellipse.size.width / 2.0;
    const double b = ellipse.size.height / 2.0;
    const double ox = origin.x - ellipse.center.x;
    const double oy = origin.y - ellipse.center.y;
    const double ou = (ox * ca + oy * sa) / a;
    const double ov = (oy * ca - ox * sa) / b;
    const double ct = std::cos(angle);
    const double st = std::sin(angle);
    const double du = (ct * ca + st * sa) / a;
    const double dv = (st * ca - ct * sa) / b;
    const double qa = du * du + dv * dv;
    const double qb = 2.0 * (ou * du + ov * dv);
    const double qc = ou * ou + ov * ov - 1.0;
    const double discriminant = qb * qb - 4.0 * qa * qc;
    // The negated comparisons also turn away NaN, which a zero axis can produce.
    if(!(discriminant >= 0) || !(qa > 0)) return std::nullopt;
    // The plus root is the far intersection. From an origin inside the ellipse it is the only
    // positive one.
    const double t = (std::sqrt(discriminant) - qb) / (2.0 * qa);
    if(t > 0 && std::isfinite(t)) return t;
    return std::nullopt;
}

EllipseFit fitEllipseRobust(const std::vector<cv::Point2f>& points, double threshold) {
    EllipseFit fit;
    fit.inliers.assign(points.size(), true);
    for(int iteration = 0; iteration < 3; ++iteration) {
        std::vector<cv::Point2f> used;
        for(std::size_t i = 0; i < points.size(); ++i)
            if(fit.inliers[i]) used.push_back(points[i]);
        // OpenCV's fit needs five points; this asks for one more. In a later round fit.ellipse
        // still holds the previous ellipse here, so callers must look at valid first.
        if(used.size() < 6) {
            fit.valid = false;
            return fit;
        }
        const cv::RotatedRect ellipse = cv::fitEllipseDirect(used);
        if(!std::isfinite(ellipse.size.width) || !std::isfinite(ellipse.size.height) || !(ellipse.size.width > 0) ||
           !(ellipse.size.height > 0) || !std::isfinite(ellipse.center.x) || !std::isfinite(ellipse.center.y)) {
            fit.valid = false;
            return fit;
        }
        fit.ellipse = ellipse;
        fit.valid = true;
        std::vector<bool> mask(points.size(), false);
        const cv::Point2d centre(ellipse.center.x, ellipse.center.y);
        // Every point is tested again, including those rejected earlier, so a better fit can win
        // points back. The residual is taken along the ray from the centre, not perpendicular to
        // the curve: with semi-axes 20 and 10, a point 22 px out on the long axis has residual 2.
        for(std::size_t i = 0; i < points.size(); ++i) {
            const float theta = std::atan2(points[i].y - ellipse.center.y, points[i].x - ellipse.center.x);
            const auto t = rayEllipseDistance(ellipse, centre, theta);
            const double length = std::hypot(points[i].x - centre.x, points[i].y - centre.y);
            const double residual = t ? std::abs(length - *t) : 1e9;
            mask[i] = residual < threshold;
        }
        // An unchanged selection would only reproduce the same fit. If the third round still
        // changes it, inliers describes the last ellipse, which was fitted to the selection
        // before.
        if(mask == fit.inliers) return fit;
        fit.inliers = std::move(mask);
    }
    return fit;
}

cv::Matx33d ellipseToConic(const cv::RotatedRect& ellipse) {
    const double alpha = ellipse.angle * degrees;
    const cv::Matx22d rotation(std::cos(alpha), -std::sin(alpha), std::sin(alpha), std::cos(alpha));
    const double a = ellipse.size.width / 2.0;
    const double b = ellipse.size.height / 2.0;
    const cv::Matx22d q = rotation * cv::Matx22d(1.0 / (a * a), 0, 0, 1.0 / (b * b)) * rotation.t();
    const cv::Vec2d c(ellipse.center.x, ellipse.center.y);
    const cv::Vec2d qc = q * c;
    return cv::Matx33d(q(0, 0), q(0, 1), -qc[0], q(1, 0), q(1, 1), -qc[1], -qc[0], -qc[1], c.dot(qc) - 1.0);
}

std::optional<cv::Point2d> concentricCenter(const cv::RotatedRect& outer, const cv::RotatedRect& inner) {
    const Eigen::Matrix3d a = toEigen(ellipseToConic(outer));
    const Eigen::Matrix3d b = toEigen(ellipseToConic(inner));
    // For concentric circles this product has one double eigenvalue and a single one whose
    // eigenvector is the centre, and a perspective view preserves that structure. With radii 1 and
    // 0.62 the eigenvalues are 2.60, 2.60 and 1.
    const Eigen::Matrix3d m = a.inverse() * b;
    if(!m.allFinite()) return std::nullopt;
    Eigen::EigenSolver<Eigen::Matrix3d> solver(m, true);
    if(solver.info() != Eigen::Success) return std::nullopt;
    const Eigen::Vector3cd values = solver.eigenvalues();
    double largestImag = 0.0;
    double largestMagnitude = 0.0;
    for(int i = 0; i < 3; ++i) {
        largestImag = std::max(largestImag, std::abs(values[i].imag()));
        largestMagnitude = std::max(largestMagnitude, std::abs(values[i]));
    }
    // Measured ellipses can split the double eigenvalue into a complex pair; beyond this relative
    // tolerance no centre is returned.
    if(largestImag > 1e-6 * largestMagnitude) return std::nullopt;
    const double r0 = values[0].real();
    const double r1 = values[1].real();
    const double r2 = values[2].real();
    const double d01 = std::abs(r0 - r1);
    const double d02 = std::abs(r0 - r2);
    const double d12 = std::abs(r1 - r2);
    // The two closest eigenvalues form the pair and the remaining index is the centre's. Values
    // 2.60, 1.00, 2.59 give d02 = 0.01 as the smallest gap, so odd = 1.
    int odd = 2;
    if(d02 < d01 && d02 <= d12) odd = 1;
    else if(d12 < d01 && d12 < d02) odd = 0;
    const Eigen::Vector3d v = solver.eigenvectors().col(odd).real();
    // The vector is homogeneous and of unit length; a vanishing third component means a point at
    // infinity, which has no pixel position.
    if(std::abs(v[2]) < 1e-9) return std::nullopt;
    return cv::Point2d(v[0] / v[2], v[1] / v[2]);
}

std::vector<cv::Point2d> sampleEllipse(const cv::RotatedRect& ellipse) {
    const double alpha = ellipse.angle * degrees;
    const double ca = std::cos(alpha);
    const double sa = std::sin(alpha);
    const double a = ellipse.size.width / 2.0;
    const double b = ellipse.size.height / 2.0;
    std::vector<cv::Point2d> points;
    points.reserve(24);
    for(int i = 0; i < 24; ++i) {
        // Steps are 15 degrees of the parameter, not of the polar angle, so the points crowd near
        // the ends of the long axis.
        const double psi = i * 2.0 * 3.14159265358979323846 / 24.0;
        points.emplace_back(ellipse.center.x + a * std::cos(psi) * ca - b * std::sin(psi) * sa,
                            ellipse.center.y + a * std::cos(psi) * sa + b * std::sin(psi) * ca);
    }
    return points;
}

}  // namespace vrnf
