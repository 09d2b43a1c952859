/*
 * Turns a detection in normalised camera coordinates and a known marker size into a distance from
 * the camera centre. Square markers go through a pose solver on their four corners. Ring markers
 * get a conic fitted to each edge of the black band, a distance from each conic, and the average
 * of the two. Any step that cannot give a usable number returns an empty optional, which the
 * callers pass on.
 */
#include "markers/MarkerDistance.hpp"

#include <cmath>

#include <Eigen/Dense>
#include <opencv2/calib3d.hpp>

#include "markers/RingMarkerTable.hpp"

namespace vrnf {

std::optional<double> arucoDistanceFromSize(const MarkerDetection& detection, double markerSize) {
    if(detection.corners.size() != 4) return std::nullopt;
    const float half = static_cast<float>(markerSize / 2.0);
    // IPPE_SQUARE requires exactly this corner order, so the detection's corners must come in the
    // matching order.
    const std::vector<cv::Point3f> object{{-half, half, 0}, {half, half, 0}, {half, -half, 0}, {-half, -half, 0}};
    std::vector<cv::Point2f> image;
    for(const auto& corner : detection.corners) {
        if(!std::isfinite(corner.x) || !std::isfinite(corner.y)) return std::nullopt;
        image.emplace_back(static_cast<float>(corner.x), static_cast<float>(corner.y));
    }
    cv::Vec3d rvec;
    cv::Vec3d tvec;
    bool solved = false;
    try {
        // The corners are already in normalised coordinates, hence the identity camera matrix and
        // no distortion. The distance has the unit of markerSize.
        solved = cv::solvePnP(object, image, cv::Matx33d::eye(), cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE_SQUARE);
    } catch(const cv::Exception&) {
        // Degenerate corner sets make OpenCV's checks fail; that is no distance, not an error.
        return std::nullopt;
    }
    if(!solved) return std::nullopt;
    return cv::norm(tvec);
}

std::optional<cv::Matx33d> fitConic(const std::vector<cv::Point_<double>>& points) {
    if(points.size() < 5) return std::nullopt;
    cv::Point_<double> mean(0, 0);
    for(const auto& p : points) mean += p;
    mean *= 1.0 / static_cast<double>(points.size());
    // Points are shifted to their mean and divided by their mean distance from it. Without this
    // the squared and constant columns of the design matrix could differ hugely in size and spoil
    // the fit.
    double spread = 0.0;
    for(const auto& p : points) spread += cv::norm(p - mean);
    spread /= static_cast<double>(points.size());
    // Identical points leave a spread of rounding noise, not 0; that is no spread either.
    if(!(spread > 1e-12 * (1.0 + cv::norm(mean))) || !std::isfinite(spread)) return std::nullopt;
    Eigen::MatrixXd design(static_cast<Eigen::Index>(points.size()), 6);
    for(std::size_t i = 0; i < points.size(); ++i) {
        const double x = (points[i].x - mean.x) / spread;
        const double y = (points[i].y - mean.y) / spread;
        design.row(static_cast<Eigen::Index>(i)) << x * x, x * y, y * y, x, y, 1.0;
    }
    // The full V is needed: five points give a 5 x 6 matrix, whose thin V would lack column 5.
    // That column belongs to the smallest singular value and minimises the algebraic error at unit
    // length.
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(design, Eigen::ComputeFullV);
    const Eigen::VectorXd c = svd.matrixV().col(5);
    Eigen::Matrix3d normalised;
    normalised << c[0], c[1] / 2, c[3] / 2, c[1] / 2, c[2], c[4] / 2, c[3] / 2, c[4] / 2, c[5];
    Eigen::Matrix3d t;
    // t maps original to normalised points, so t^T * N * t expresses the conic in the original
    // coordinates.
    t << 1 / spread, 0, -mean.x / spread, 0, 1 / spread, -mean.y / spread, 0, 0, 1;
    Eigen::Matrix3d conic = t.transpose() * normalised * t;
    conic = (conic + conic.transpose()) / 2.0;
    // A conic is defined up to scale, and negating a 3 x 3 matrix flips its determinant. For a
    // real ellipse this leaves one negative and two positive eigenvalues, the pattern
    // circleDistanceFromConic tests for.
    if(conic.determinant() > 0) conic = -conic;
    if(!conic.allFinite()) return std::nullopt;
    cv::Matx33d out;
    for(int r = 0; r < 3; ++r)
        for(int col = 0; col < 3; ++col) out(r, col) = conic(r, col);
    return out;
}

std::optional<double> circleDistanceFromConic(const cv::Matx33d& conic, const cv::Vec3d& centre, double radius) {
    Eigen::Matrix3d c;
    for(int r = 0; r < 3; ++r)
        for(int col = 0; col < 3; ++col) c(r, col) = conic(r, col);
    if(!c.allFinite()) return std::nullopt;
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(c);
    if(solver.info() != Eigen::Success) return std::nullopt;
    const Eigen::Vector3d lambda = solver.eigenvalues();
    const Eigen::Matrix3d vectors = solver.eigenvectors();
    // Eigen returns the eigenvalues in increasing order, so this demands the signs -, +, +.
    if(!(lambda[0] < 0 && lambda[1] > 0)) return std::nullopt;
    // Perpendicular distance from the camera centre to the circle's plane. A circle of radius 1
    // seen head-on at depth 2 has eigenvalues -0.25, 1, 1, which gives 1 / sqrt(0.25) = 2.
    const double distance = radius * lambda[1] / std::sqrt(-lambda[0] * lambda[2]);
    const Eigen::Vector3d e1 = vectors.col(0);
    const Eigen::Vector3d e3 = vectors.col(2);
    const double spread = lambda[2] - lambda[0];
    const Eigen::Vector3d along = std::sqrt((lambda[2] - lambda[1]) / spread) * e3;
    const Eigen::Vector3d across = std::sqrt((lambda[1] - lambda[0]) / spread) * e1;
    // One conic fits two plane orientations, and these are their unit normals.
    const Eigen::Vector3d plus = along + across;
    const Eigen::Vector3d minus = along - across;
    const Eigen::Vector3d p(centre[0], centre[1], centre[2]);
    // The polar of the projected centre is the vanishing line of the circle's plane, whose
    // coefficients are parallel to the true normal. The candidate closer to it is taken; its sign
    // does not matter.
    Eigen::Vector3d polar = c * p;
    if(polar.norm() > 0) polar.normalize();
    const Eigen::Vector3d normal = std::abs(plus.dot(polar)) > std::abs(minus.dot(polar)) ? plus : minus;
    if(!(p.norm() > 0)) return std::nullopt;
    // Dividing by the cosine between ray and normal turns the plane distance into the length along
    // the ray; a cosine of 0.5 doubles it. Near-grazing rays would blow up and are refused.
    const double q = std::abs(normal.dot(p / p.norm()));
    if(!(q > 0.001)) return std::nullopt;
    return distance / q;
}

std::optional<double> markerDistanceFromSize(MarkerType type, const MarkerDetection& detection, double markerSize) {
    if(!std::isfinite(markerSize) || !(markerSize > 0)) return std::nullopt;
    std::optional<double> result;
    if(type == MarkerType::ARUCO) {
        result = arucoDistanceFromSize(detection, markerSize);
    } else if(type == MarkerType::NORVANE) {
        const auto outer = fitConic(detection.outerEdge);
        const auto inner = fitConic(detection.innerEdge);
        if(!outer || !inner) return std::nullopt;
        const cv::Vec3d centre(detection.center.x, detection.center.y, 1.0);
        const auto outerDistance = circleDistanceFromConic(*outer, centre, markerSize * 0.5);
        // The inner edge is a circle smaller by the factor ringBandInner, so it measures the same
        // centre a second time.
        const auto innerDistance = circleDistanceFromConic(*inner, centre, markerSize * 0.5 * ringBandInner);
        if(!outerDistance || !innerDistance) return std::nullopt;
        result = (*outerDistance + *innerDistance) * 0.5;
    }
    if(!result || !std::isfinite(*result) || !(*result > 0)) return std::nullopt;
    return result;
}

}  // namespace vrnf
