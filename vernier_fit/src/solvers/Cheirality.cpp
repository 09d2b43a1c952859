/*
 * Picks, from the four poses that share one essential matrix, the one that puts most matches in
 * front of both cameras, and can build a starting pose from the matches alone. The choice first
 * marks matches with enough parallax under the input rotation, then triangulates the marked ones
 * under each candidate and counts positive depths. Reseeding estimates an essential matrix, turns
 * it into a provisional pose and sends that through the same choice. Kinds are visited by the same
 * index 0 to 2 throughout, so masks and point lists must come from the same two storages. Sampson
 * and finiteness checks walk the storages in the same way.
 */
#include "solvers/Cheirality.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <opencv2/calib3d.hpp>

#include "core/math/Geometry.hpp"
#include "core/math/Utils.hpp"
#include "core/model/Calibration.hpp"
#include "solvers/SampsonErrorCost.hpp"

namespace vrnf {

namespace {

constexpr double tinyLength = 2.220446049250313e-16;

using PointList = std::vector<cv::Point2d>;
using PointListPtr = std::shared_ptr<const PointList>;

// The index order is shared with ParallaxMasks: 0 is point, 1 is sift and 2 is charuco. Any higher
// index would also give charuco, so loops must stop at 3. The result may be null, and callers test
// for that.
PointListPtr containerOf(const PointStorage& storage, std::size_t kind) {
    return kind == 0 ? storage.point : kind == 1 ? storage.sift : storage.charuco;
}

Eigen::Matrix3d rotationOf(const std::array<double, 3>& rvec) {
    return globalUtils().rvecToRotationMatrix(Eigen::Vector3d(rvec[0], rvec[1], rvec[2]));
}

std::array<double, 3> toArray(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

/// The unit ray of a normalized point, scaled by its largest component first for stability.
Eigen::Vector3d unitRay(const cv::Point2d& p) {
    // The third entry is 1, so the largest magnitude is at least 1 and the division cannot be by
    // zero. For (3, 4) the vector becomes (0.75, 1, 0.25) before it is normalized.
    Eigen::Vector3d v(p.x, p.y, 1.0);
    v /= v.cwiseAbs().maxCoeff();
    return v / v.norm();
}

cv::Mat cvMatrix(const Eigen::Matrix3d& m) {
    // Copied entry by entry because Eigen stores columns first by default while cv::Mat stores
    // rows first; a raw memory copy would transpose the matrix.
    cv::Mat out(3, 3, CV_64F);
    for(int r = 0; r < 3; ++r)
        for(int c = 0; c < 3; ++c) out.at<double>(r, c) = m(r, c);
    return out;
}

Eigen::Matrix3d eigenMatrix(const cv::Mat& m) {
    Eigen::Matrix3d out;
    for(int r = 0; r < 3; ++r)
        for(int c = 0; c < 3; ++c) out(r, c) = m.at<double>(r, c);
    return out;
}

}  // namespace

namespace {

/// The homogeneous point of one match as cv::triangulatePoints gives it (the unit vector X with
/// the least |A X| for the 4 x 4 system A of the two projections). For rays that nearly meet,
/// the inhomogeneous least-squares solution (last entry 1, scaled to unit length) is that
/// vector to far below any depth that matters, at a fraction of the cost of OpenCV's call per
/// match; rays that miss each other, points near infinity and ill-posed systems go to OpenCV.
Eigen::Vector4d triangulateLinear(const cv::Mat& P1, const cv::Mat& P2, const Eigen::Matrix<double, 3, 4>& first,
                                  const Eigen::Matrix<double, 3, 4>& second, const cv::Point2d& a,
                                  const cv::Point2d& b) {
    Eigen::Matrix4d A;
    // Each row is the projection equation u = (row0 X) / (row2 X) multiplied out, so it is zero
    // for a perfect point. With first = [I|0] and a.x = 0.5 the row is (-1, 0, 0.5, 0), which the
    // point (1, 0, 2) satisfies.
    A.row(0) = a.x * first.row(2) - first.row(0);
    A.row(1) = a.y * first.row(2) - first.row(1);
    A.row(2) = b.x * second.row(2) - second.row(0);
    A.row(3) = b.y * second.row(2) - second.row(1);
    const Eigen::Matrix<double, 4, 3> left = A.leftCols<3>();
    // With the last entry fixed at 1, A X = 0 becomes left * x = -A.col(3), solved here through
    // its 3 x 3 normal equations.
    const Eigen::Matrix3d normal = left.transpose() * left;
    const Eigen::Vector3d x = normal.inverse() * (-left.transpose() * A.col(3));
    Eigen::Vector4d X(x.x(), x.y(), x.z(), 1.0);
    X /= X.norm();
    // A singular normal matrix shows up as a non-finite X and falls through to OpenCV. X has unit
    // length, so its last entry is 1 / sqrt(|x|^2 + 1), and the 1e-6 limit sends points farther
    // than about 1e6 units to OpenCV too. The last test compares the residual with the size of A,
    // which catches rays that miss each other.
    if(X.allFinite() && std::abs(X(3)) > 1e-6 && (A * X).norm() < 1e-2 * A.norm()) return X;
    cv::Mat out;
    cv::triangulatePoints(P1, P2, cv::Mat(cv::Vec2d(a.x, a.y)), cv::Mat(cv::Vec2d(b.x, b.y)), out);
    // The reads below use at<double>, which needs 64-bit elements whatever depth OpenCV returned.
    out.convertTo(out, CV_64F);
    return {out.at<double>(0), out.at<double>(1), out.at<double>(2), out.at<double>(3)};
}

}  // namespace

// Points are triangulated from P1 and P2, but the second depth is computed from R and t, so P2
// must hold the same [R|t] or the two tests describe different cameras.
uint64_t countInFrontOfBoth(const cv::Mat& P1, const cv::Mat& P2, const Eigen::Matrix3d& R, const Eigen::Vector3d& t,
                            const PointListPtr& points1, const PointListPtr& points2, const std::vector<bool>& mask) {
    // This return comes before the mask is read, so a kind that is absent on one side may have an
    // empty mask.
    if(!points1 || !points2 || points1->empty() || points2->empty()) return 0;
    if(points1->size() != points2->size())
        throw std::runtime_error("CeresProcess: cheirality container size mismatch.");
    Eigen::Matrix<double, 3, 4> first;
    Eigen::Matrix<double, 3, 4> second;
    cv::Mat P1d;
    cv::Mat P2d;
    P1.convertTo(P1d, CV_64F);
    P2.convertTo(P2d, CV_64F);
    for(int r = 0; r < 3; ++r)
        for(int c = 0; c < 4; ++c) {
            first(r, c) = P1d.at<double>(r, c);
            second(r, c) = P2d.at<double>(r, c);
        }
    uint64_t count = 0;
    for(std::size_t i = 0; i < points1->size(); ++i) {
        if(!mask.at(i)) continue;
        const Eigen::Vector4d X = triangulateLinear(P1d, P2d, first, second, (*points1)[i], (*points2)[i]);
        const double w = X(3);
        // A last entry near zero means a point at infinity, which has no usable depth; it is left
        // out of the count rather than divided by.
        if(!std::isfinite(w) || std::abs(w) < DBL_EPSILON) continue;
        const double x = X(0) / w;
        const double y = X(1) / w;
        const double z = X(2) / w;
        // Only the third row of R X + t is needed, as it is the depth in the second camera. The
        // depth in the first camera is z itself because P1 is [I|0].
        const double z2 = R(2, 0) * x + R(2, 1) * y + R(2, 2) * z + t.z();
        if(std::isfinite(z) && std::isfinite(z2) && z > 0.0 && z2 > 0.0) ++count;
    }
    return count;
}

void checkNormalizedSizes(const PointList& first, const PointList& second, const std::string& group) {
    if(first.size() != second.size())
        throw std::runtime_error("CeresProcess: normalized " + group + " container size mismatch.");
}

// A kind that is null on either side keeps an empty mask and so adds nothing to the totals in
// resolveCheirality. Lists of different length throw, since entry i on both sides must be one
// match.
ParallaxMasks computeParallaxMasks(const Eigen::Matrix3d& R, const std::shared_ptr<const PointStorage>& A,
                                   const std::shared_ptr<const PointStorage>& B, double minParallax) {
    ParallaxMasks masks;
    if(!A || !B) return masks;
    for(std::size_t kind = 0; kind < 3; ++kind) {
        const PointListPtr a = containerOf(*A, kind);
        const PointListPtr b = containerOf(*B, kind);
        if(!a || !b) continue;
        if(a->size() != b->size()) throw std::runtime_error("CeresProcess: cheirality container size mismatch.");
        masks[kind].assign(a->size(), true);
        // With a limit of exactly 0 every match stays reliable, and no angles are computed.
        if(minParallax == 0.0) continue;
        for(std::size_t i = 0; i < a->size(); ++i) {
            const Eigen::Vector3d rayA = unitRay((*a)[i]);
            // The transpose turns B's ray into A's frame, so the angle left is due to the baseline
            // and not to the rotation between the cameras.
            const Eigen::Vector3d rayB = R.transpose() * unitRay((*b)[i]);
            // atan2 of cross and dot stays accurate for small angles, where acos of the dot
            // product loses digits. With no rotation, the points (0, 0) and (0.1, 0) give
            // atan(0.1), about 0.0997 rad. A NaN coordinate gives a NaN angle, which fails the
            // comparison below and marks the match unreliable.
            const double angle = std::atan2(rayA.cross(rayB).norm(), rayA.dot(rayB));
            masks[kind][i] = angle >= minParallax;
        }
    }
    return masks;
}

uint64_t countInFrontAllKinds(const Eigen::Matrix3d& Rc, const Eigen::Vector3d& dc,
                              const std::shared_ptr<const PointStorage>& A,
                              const std::shared_ptr<const PointStorage>& B, const ParallaxMasks& masks) {
    if(!A || !B) return 0;
    // The first camera is the origin, so triangulated points are in A's frame and Rc, dc carry
    // them into B's.
    const cv::Mat P1 = cv::Mat::eye(3, 4, CV_64F);
    cv::Mat P2(3, 4, CV_64F);
    for(int r = 0; r < 3; ++r) {
        for(int c = 0; c < 3; ++c) P2.at<double>(r, c) = Rc(r, c);
        P2.at<double>(r, 3) = dc(r);
    }
    uint64_t count = 0;
    for(std::size_t kind = 0; kind < 3; ++kind)
        count += countInFrontOfBoth(P1, P2, Rc, dc, containerOf(*A, kind), containerOf(*B, kind), masks[kind]);
    return count;
}

CheiralityResult resolveCheirality(const std::array<double, 3>& rotation, const std::array<double, 3>& translation,
                                   const std::shared_ptr<const PointStorage>& A,
                                   const std::shared_ptr<const PointStorage>& B, double minParallax) {
    CheiralityResult result;
    result.rotation = rotation;
    result.translation = translation;
    const Eigen::Matrix3d R = rotationOf(rotation);
    // Converts t of X_B = R (X_A + t) to the usual translation R t, the form that the essential
    // matrix and the candidates use.
    const Eigen::Vector3d c = R * Eigen::Vector3d(translation[0], translation[1], translation[2]);
    // Without a baseline the essential matrix is zero and has no direction to recover, so the
    // input pose is returned with all counts at 0.
    if(c.norm() < tinyLength) return result;

    const ParallaxMasks masks = computeParallaxMasks(R, A, B, minParallax);
    for(const auto& mask : masks) {
        result.totalCount += mask.size();
        result.reliableCount += static_cast<uint64_t>(std::count(mask.begin(), mask.end(), true));
    }
    if(result.reliableCount == 0) return result;

    cv::Mat R1;
    cv::Mat R2;
    cv::Mat d;
    cv::decomposeEssentialMat(cvMatrix(skewSymmetric(c) * R), R1, R2, d);
    Eigen::Vector3d direction(d.at<double>(0), d.at<double>(1), d.at<double>(2));
    // The decomposition gives a direction without scale, so the input baseline length is put back.
    // This also makes the distance to c a fair tie-breaker.
    direction *= c.norm() / direction.norm();
    const std::array<std::pair<Eigen::Matrix3d, Eigen::Vector3d>, 4> candidates{{{eigenMatrix(R1), direction},
                                                                                  {eigenMatrix(R1), -direction},
                                                                                  {eigenMatrix(R2), direction},
                                                                                  {eigenMatrix(R2), -direction}}};
    uint64_t bestCount = 0;
    double bestAngle = 0.0;
    double bestDistance = 0.0;
    for(const auto& [Rc, dc] : candidates) {
        const uint64_t S = countInFrontAllKinds(Rc, dc, A, B, masks);
        const double U = rotationAngleBetween(Rc, R);
        const double Y = (dc - c).norm();
        // The best values start at 0, and neither an angle nor a distance can be below 0, so a
        // candidate with no match in front never wins. If all four score 0, the result keeps the
        // input pose.
        const bool better = S > bestCount || (S == bestCount && bestAngle > U) ||
                            (S == bestCount && std::abs(U - bestAngle) < tinyLength && bestDistance > Y);
        if(!better) continue;
        bestCount = S;
        bestAngle = U;
        bestDistance = Y;
        // When the rotation is practically the input one, the input vector is kept as it is, which
        // avoids the rounding of a trip through the matrix form.
        if(U < 1e-9) {
            result.rotation = rotation;
            result.translation = toArray(R.transpose() * dc);
        } else {
            result.rotation = toArray(globalUtils().rotationMatrixToRvec(Rc));
            result.translation = toArray(Rc.transpose() * dc);
        }
    }
    result.inFrontCount = bestCount;
    return result;
}

// Works on normalized points. Each early return hands back the input pose untouched, so callers
// need no separate failure signal.
PoseVectors reseedPoseFromEssentialMatrix(const std::array<double, 3>& rotation,
                                          const std::array<double, 3>& translation,
                                          const std::shared_ptr<const PointStorage>& A,
                                          const std::shared_ptr<const PointStorage>& B, double minParallax,
                                          double maxChange) {
    const PoseVectors unchanged{rotation, translation};
    // Five matches are the least from which an essential matrix can be estimated.
    if(!A || !B || A->totalSize() != B->totalSize() || A->totalSize() < 5) return unchanged;
    PointList listA;
    PointList listB;
    for(std::size_t kind = 0; kind < 3; ++kind) {
        const PointListPtr a = containerOf(*A, kind);
        const PointListPtr b = containerOf(*B, kind);
        // Both lists are filled in the same kind order, so that index i stays one match across
        // them.
        if(a) listA.insert(listA.end(), a->begin(), a->end());
        if(b) listB.insert(listB.end(), b->begin(), b->end());
    }
    if(listA.size() != listB.size() || listA.size() < 5) return unchanged;

    cv::Mat inliers;
    // Focal length 1 and centre (0, 0) fit normalized points, so the RANSAC threshold is in
    // normalized units too: 0.001 equals one pixel at a focal length of 1000 pixels.
    const cv::Mat E = cv::findEssentialMat(listA, listB, 1.0, cv::Point2d(0, 0), cv::RANSAC, 0.999, 0.001, inliers);
    if(E.empty()) return unchanged;
    cv::Mat R1;
    cv::Mat R2;
    cv::Mat d;
    // OpenCV can stack several 3 x 3 solutions in one matrix; the first is used.
    cv::decomposeEssentialMat(E.rowRange(0, 3), R1, R2, d);
    const Eigen::Vector3d direction(d.at<double>(0), d.at<double>(1), d.at<double>(2));
    if(direction.norm() <= tinyLength) return unchanged;
    const Eigen::Vector3d c0 = rotationOf(rotation) * Eigen::Vector3d(translation[0], translation[1], translation[2]);
    const double C = c0.norm();
    if(C <= tinyLength) return unchanged;

    // Either rotation and either sign would do as the seed, since resolveCheirality rebuilds the
    // essential matrix from it and tries all four poses. Ties there are judged against this seed,
    // not against the caller's pose.
    const Eigen::Matrix3d seedR = eigenMatrix(R1);
    const std::array<double, 3> seedRotation = toArray(globalUtils().rotationMatrixToRvec(seedR));
    const std::array<double, 3> seedTranslation = toArray(seedR.transpose() * (direction * (C / direction.norm())));
    const CheiralityResult resolved = resolveCheirality(seedRotation, seedTranslation, A, B, minParallax);

    const Eigen::Matrix3d resolvedR = rotationOf(resolved.rotation);
    Eigen::Vector3d u =
        resolvedR * Eigen::Vector3d(resolved.translation[0], resolved.translation[1], resolved.translation[2]);
    if(u.norm() > tinyLength) u *= C / u.norm();
    if(maxChange > 0.0) {
        // Rounding can push the cosine just past 1, where acos gives NaN and the limit would never
        // trigger. A 60 degree turn is about 1.047 rad, so a maxChange of 0.5 keeps the input
        // pose.
        const double cosine = std::clamp(c0.dot(u) / (u.norm() * C), -1.0, 1.0);
        if(std::acos(cosine) > maxChange) return unchanged;
    }
    return {resolved.rotation, toArray(resolvedR.transpose() * u)};
}

double meanSampsonError(const std::shared_ptr<const CameraCalibration>& calibrationA,
                        const std::shared_ptr<const CameraCalibration>& calibrationB,
                        const std::shared_ptr<const PointStorage>& A, const std::shared_ptr<const PointStorage>& B) {
    if(!calibrationA || !calibrationB || !A || !B) return 0.0;
    const Eigen::Matrix4d T = globalUtils().relativePose(calibrationA->pose, calibrationB->pose);
    const Eigen::Matrix3d R = T.topLeftCorner<3, 3>();
    const Eigen::Vector3d r = globalUtils().rotationMatrixToRvec(R);
    // Takes the usual translation back to the t of X_B = R (X_A + t).
    const Eigen::Vector3d t = R.transpose() * T.block<3, 1>(0, 3);
    double sum = 0.0;
    uint64_t count = 0;
    for(std::size_t kind = 0; kind < 3; ++kind) {
        const PointListPtr a = containerOf(*A, kind);
        const PointListPtr b = containerOf(*B, kind);
        // The kinds share one sum and one count, so the mean is weighted by matches and not
        // averaged per kind.
        if(a && b) accumulateSampsonErrors(*a, *b, r.data(), t.data(), sum, count);
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// A container that exists but is empty passes; only a null one is refused.
bool isFiniteStorage(const std::shared_ptr<const PointStorage>& storage) {
    if(!storage) return false;
    for(std::size_t kind = 0; kind < 3; ++kind) {
        const PointListPtr points = containerOf(*storage, kind);
        if(!points) return false;
        for(const cv::Point2d& p : *points)
            if(!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
}

}  // namespace vrnf
