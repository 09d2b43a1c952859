/*
 * Turns stored marker pixels back into metric lengths and pairs each configured constraint with
 * the median of what was measured. Each camera becomes a record of intrinsics, distortion and pose
 * relative to one reference camera; pixels are undistorted with it, and the rays of two or more
 * cameras are intersected to place a marker in the reference frame. An observation set adds at
 * most one estimate per constraint, so the median runs over sets and a constraint that was not
 * measurable stays marked as such. A separate check compares the epipolar error before and after.
 */
#include "calibration/ConstraintValidation.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "tavk/common/EepromData.hpp"

namespace tavk::node::detail {

namespace {

/// A camera in the reference camera's frame: x_cam = R x_ref + t.
struct CameraRecord {
    cv::Matx33d K;
    std::vector<double> coefficients;
    bool fisheye = false;
    cv::Matx33d R;
    cv::Vec3d t;
};

// OpenCV's perspective model accepts only certain coefficient counts, so a longer list is cut to
// the largest accepted length it fills: 13 values keep 12, 6 keep 5, and 3 keep none, which means
// no distortion. The fisheye model takes exactly four, so a short list is padded with zeros and a
// long one is cut.
std::vector<double> keptCoefficients(const std::vector<float>& coefficients, bool fisheye) {
    std::size_t count = 0;
    if (fisheye) {
        std::vector<double> out(4, 0.0);
        for (std::size_t i = 0; i < std::min<std::size_t>(4, coefficients.size()); ++i) out[i] = coefficients[i];
        return out;
    }
    const auto n = coefficients.size();
    if (n >= 14) count = 14;
    else if (n >= 12) count = 12;
    else if (n >= 8) count = 8;
    else if (n >= 5) count = 5;
    else if (n >= 4) count = 4;
    return {coefficients.begin(), coefficients.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Every model other than Fisheye takes the perspective path. The at() calls throw
// std::out_of_range when the intrinsics are smaller than 3x3 or the extrinsics have fewer than
// three rows of four.
CameraRecord recordOf(const std::vector<std::vector<float>>& intrinsics, const std::vector<float>& distortion,
                      CameraModel model, const CalibrationHandler& calibration, CameraBoardSocket reference,
                      CameraBoardSocket socket) {
    CameraRecord record;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) record.K(r, c) = intrinsics.at(r).at(c);
    record.fisheye = model == CameraModel::Fisheye;
    record.coefficients = keptCoefficients(distortion, record.fisheye);
    // The translation is requested in metres, which makes every length computed from it later
    // comparable with the tolerance in fits().
    const auto extrinsics = calibration.getCameraExtrinsics(reference, socket, false, LengthUnit::METER);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) record.R(r, c) = extrinsics.at(r).at(c);
        record.t[r] = extrinsics.at(r).at(3);
    }
    return record;
}

// No new camera matrix is passed, so OpenCV returns normalized coordinates (x/z, y/z) and not
// pixels. Without distortion, a focal length of 800 and a centre of 640 map pixel 1040 to 0.5.
cv::Point2d undistorted(const CameraRecord& record, const cv::Point2d& pixel) {
    std::vector<cv::Point2d> in{pixel};
    std::vector<cv::Point2d> out;
    const cv::Mat K(record.K);
    if (record.fisheye) {
        cv::fisheye::undistortPoints(in, out, K, record.coefficients, cv::noArray(), cv::noArray(),
                                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 1e-8));
    } else {
        cv::undistortPoints(in, out, K, record.coefficients);
    }
    return out.at(0);
}

// The camera pointer is borrowed from the records map. Map nodes do not move, and the map is
// complete before the first ray is built, so the pointer stays valid for the ray's lifetime.
struct Ray {
    const CameraRecord* camera;
    cv::Point2d point;
};

// Linear triangulation in the reference frame. One ray gives two equations for a point with three
// unknowns, hence the minimum of two rays. The result is empty for too few rays, for a point at
// infinity and for a point behind one of the cameras.
std::optional<cv::Vec3d> triangulate(const std::vector<Ray>& rays) {
    if (rays.size() < 2) return std::nullopt;
    cv::Mat A(static_cast<int>(rays.size() * 2), 4, CV_64F);
    for (std::size_t i = 0; i < rays.size(); ++i) {
        const auto& R = rays[i].camera->R;
        const auto& t = rays[i].camera->t;
        const double P[3][4] = {{R(0, 0), R(0, 1), R(0, 2), t[0]},
                                {R(1, 0), R(1, 1), R(1, 2), t[1]},
                                {R(2, 0), R(2, 1), R(2, 2), t[2]}};
        for (int c = 0; c < 4; ++c) {
            // The ray points are normalized, so the projection matrix is just [R|t]. Each row is
            // zero for the true point: a camera with identity pose sees (1, 2, 4) at x = 0.25,
            // giving the row (-1, 0, 0.25, 0), and -1 + 0.25 * 4 = 0.
            A.at<double>(static_cast<int>(2 * i), c) = rays[i].point.x * P[2][c] - P[0][c];
            A.at<double>(static_cast<int>(2 * i + 1), c) = rays[i].point.y * P[2][c] - P[1][c];
        }
    }
    cv::Mat X;
    // solveZ returns the unit vector that minimises |AX|, so scale and sign are arbitrary until
    // the division by w removes both.
    cv::SVD::solveZ(A, X);
    const double w = X.at<double>(3);
    // A w near zero is a point at infinity, as nearly parallel rays produce, and dividing by it
    // would give a meaningless position.
    if (std::abs(w) < 1e-12) return std::nullopt;
    const cv::Vec3d point(X.at<double>(0) / w, X.at<double>(1) / w, X.at<double>(2) / w);
    for (const auto& ray : rays) {
        // The third component is the depth in that camera. A marker cannot lie behind a camera
        // that saw it, so one such view rejects the whole point.
        if ((ray.camera->R * point + ray.camera->t)[2] <= 0) return std::nullopt;
    }
    return point;
}

// Non-finite values go first because a NaN breaks the ordering std::sort relies on. An even count
// averages the two middle values: {1, 2, 4, 10} gives 3.
std::optional<double> median(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
                 values.end());
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Unit length makes the dot product of two such rays the cosine of the angle between them.
cv::Vec3d unitRay(const cv::Point2d& p) {
    const cv::Vec3d v(p.x, p.y, 1.0);
    const double length = cv::norm(v);
    return length == 0.0 ? cv::Vec3d() : v / length;
}

}  // namespace

// A constraint that was not reconstructed, or whose values are non-finite or not positive as
// configured, does not fit. The 1 cm floor rules below about 6.7 cm: 0.04 m tolerates 0.01 m,
// while 1 m tolerates 0.15 m.
bool ConstraintResidual::fits() const {
    if (!hasReconstructed || !std::isfinite(reconstructed) || !std::isfinite(configured) || configured <= 0.0) {
        return false;
    }
    return std::abs(reconstructed - configured) <= std::max(0.01, 0.15 * configured);
}

// Residuals come back in the order marker distances, socket distances, marker sizes, one per
// constraint. Poses come from `calibration`, but the intrinsics of cameras listed in `cameras`
// come from there, matching the images the pixels were measured in.
std::vector<ConstraintResidual> worldConstraintResiduals(const WorldConstraints& constraints,
                                                         const std::deque<MarkerObservationSet>& sets,
                                                         const CalibrationHandler& calibration,
                                                         CameraBoardSocket reference,
                                                         const std::map<CameraBoardSocket, ObservationCamera>& cameras) {
    std::map<CameraBoardSocket, CameraRecord> records;
    for (const auto& [socket, camera] : cameras) {
        records[socket] = recordOf(camera.intrinsics, camera.distortion, camera.model, calibration, reference, socket);
    }
    for (const auto& entry : constraints.socketDistances) {
        // A distance constraint may name a camera that is not in `cameras`. It still needs a
        // record, since its centre is used below; one already present is kept.
        if (records.count(entry.socket)) continue;
        records[entry.socket] =
            recordOf(calibration.getCameraIntrinsics(entry.socket, -1, -1, Point2f(), Point2f(), true),
                     calibration.getDistortionCoefficients(entry.socket), calibration.getDistortionModel(entry.socket),
                     calibration, reference, entry.socket);
    }

    std::vector<std::vector<double>> markerDistances(constraints.markerDistances.size());
    std::vector<std::vector<double>> socketDistances(constraints.socketDistances.size());
    std::vector<std::vector<double>> markerSizes(constraints.markerSizes.size());
    const auto toPixel = [](const std::array<float, 2>& p) { return cv::Point2d(p[0], p[1]); };

    for (const auto& set : sets) {
        // Positions are kept per set, so a distance never joins markers taken from two different
        // sets.
        std::map<int, cv::Vec3d> points;
        for (const auto& [id, bySocket] : set.centers) {
            std::vector<Ray> rays;
            for (const auto& [socket, centre] : bySocket) {
                const auto record = records.find(socket);
                if (record == records.end()) continue;
                rays.push_back({&record->second, undistorted(record->second, toPixel(centre))});
            }
            // A marker that cannot be triangulated is left out, and the constraints that name it
            // then skip this set.
            if (auto point = triangulate(rays)) points[id] = *point;
        }
        for (std::size_t i = 0; i < constraints.markerDistances.size(); ++i) {
            const auto& entry = constraints.markerDistances[i];
            const auto a = points.find(entry.markerA);
            const auto b = points.find(entry.markerB);
            if (a != points.end() && b != points.end()) markerDistances[i].push_back(cv::norm(a->second - b->second));
        }
        for (std::size_t i = 0; i < constraints.socketDistances.size(); ++i) {
            const auto& entry = constraints.socketDistances[i];
            const auto point = points.find(entry.marker);
            const auto record = records.find(entry.socket);
            if (point == points.end() || record == records.end()) continue;
            // The camera centre c satisfies R c + t = 0, and the inverse of a rotation is its
            // transpose, so c = -R^T t.
            const cv::Vec3d centre = -(record->second.R.t() * record->second.t);
            socketDistances[i].push_back(cv::norm(point->second - centre));
        }
        for (std::size_t i = 0; i < constraints.markerSizes.size(); ++i) {
            const int id = constraints.markerSizes[i].marker;
            const auto outlines = set.outlines.find(id);
            const auto point = points.find(id);
            if (outlines == set.outlines.end() || point == points.end()) continue;
            if (constraints.markerType != MarkerType::ARUCO) {
                std::vector<double> estimates;
                for (const auto& [socket, outline] : outlines->second) {
                    const auto record = records.find(socket);
                    const auto centres = set.centers.find(id);
                    if (record == records.end() || outline.outerEdge.empty() || centres == set.centers.end()) continue;
                    const auto centre = centres->second.find(socket);
                    if (centre == centres->second.end()) continue;
                    const cv::Vec3d nc = unitRay(undistorted(record->second, toPixel(centre->second)));
                    double angle = 0.0;
                    for (const auto& edge : outline.outerEdge) {
                        const cv::Vec3d ne = unitRay(undistorted(record->second, toPixel(edge)));
                        // The widest angle between the centre ray and an edge ray is kept.
                        // Rounding can push the dot product slightly above 1, where acos would
                        // return NaN, hence the clamp.
                        angle = std::max(angle, std::acos(std::clamp(ne.dot(nc), -1.0, 1.0)));
                    }
                    const double range = cv::norm(record->second.R * point->second + record->second.t);
                    // tan(angle) * range is the radius, doubled to a diameter: an angle of 0.05
                    // rad at 2 m gives about 0.2 m.
                    estimates.push_back(std::tan(angle) * 2.0 * range);
                }
                if (!estimates.empty()) {
                    // Averaging over cameras leaves one estimate per set, so a set seen by more
                    // cameras weighs no more in the median.
                    double sum = 0.0;
                    for (const double e : estimates) sum += e;
                    markerSizes[i].push_back(sum / static_cast<double>(estimates.size()));
                }
            } else {
                std::array<cv::Vec3d, 4> corners;
                bool complete = true;
                for (std::size_t k = 0; k < 4 && complete; ++k) {
                    std::vector<Ray> rays;
                    for (const auto& [socket, outline] : outlines->second) {
                        const auto record = records.find(socket);
                        if (record == records.end() || outline.corners.size() != 4) continue;
                        // Corner k of each camera is triangulated together, which requires every
                        // outline to list its corners in the same order.
                        rays.push_back({&record->second, undistorted(record->second, toPixel(outline.corners[k]))});
                    }
                    const auto corner = triangulate(rays);
                    if (corner) corners[k] = *corner;
                    complete = corner.has_value();
                }
                if (complete) {
                    // The size is the mean of the four sides, taken only when all four corners
                    // were placed.
                    markerSizes[i].push_back((cv::norm(corners[0] - corners[1]) + cv::norm(corners[1] - corners[2]) +
                                              cv::norm(corners[2] - corners[3]) + cv::norm(corners[3] - corners[0])) *
                                             0.25);
                }
            }
        }
    }

    std::vector<ConstraintResidual> residuals;
    const auto add = [&](std::string name, double configured, const std::vector<double>& estimates) {
        ConstraintResidual residual{std::move(name), configured, 0.0, false};
        // With no finite estimate the residual keeps hasReconstructed false, which fits() rejects.
        if (const auto value = median(estimates)) {
            residual.reconstructed = *value;
            residual.hasReconstructed = true;
        }
        residuals.push_back(std::move(residual));
    };
    for (std::size_t i = 0; i < constraints.markerDistances.size(); ++i) {
        const auto& entry = constraints.markerDistances[i];
        add(fmt::format("the distance between markers {} and {}", entry.markerA, entry.markerB), entry.distance,
            markerDistances[i]);
    }
    for (std::size_t i = 0; i < constraints.socketDistances.size(); ++i) {
        const auto& entry = constraints.socketDistances[i];
        add(fmt::format("the distance between marker {} and {}", entry.marker, toString(entry.socket)), entry.distance,
            socketDistances[i]);
    }
    for (std::size_t i = 0; i < constraints.markerSizes.size(); ++i) {
        const auto& entry = constraints.markerSizes[i];
        add(fmt::format("the size of marker {}", entry.marker), entry.size, markerSizes[i]);
    }
    return residuals;
}

// Both limits must be exceeded: 0.2 to 0.45 px is accepted although it more than doubles, 0.8 to
// 1.2 px is accepted as less than double, and 0.4 to 0.9 px is a contradiction. A negative or
// non-finite error counts as a contradiction too.
bool epipolarErrorContradictsConstraints(double current, double next) {
    if (!std::isfinite(current) || !std::isfinite(next) || current < 0.0 || next < 0.0) return true;
    return next > 0.5 && next > 2.0 * current;
}

}  // namespace tavk::node::detail
