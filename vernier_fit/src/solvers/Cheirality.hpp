#pragma once

#include "core/InternalApi.hpp"

// Choosing the physical one of the four poses an essential matrix allows, and re-seeding a
// pose from the essential matrix of the matches. Poses are (rotation vector r, translation t)
// with X_B = R(r) (X_A + t); R t is the usual translation.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "features/storage/FeatureDependentStorage.hpp"

namespace vrnf {

class CameraCalibration;

struct VRNF_INTERNAL_API CheiralityResult {
    std::array<double, 3> rotation{};
    std::array<double, 3> translation{};
    /// Reliable matches in front of both cameras under the chosen pose.
    uint64_t inFrontCount = 0;
    /// Matches whose rays meet at the least parallax.
    uint64_t reliableCount = 0;
    /// Matches that received a mask entry.
    uint64_t totalCount = 0;
};

/// One mask per kind (point, SIFT, ChArUco); true marks a reliable match.
using ParallaxMasks = std::array<std::vector<bool>, 3>;
using PoseVectors = std::pair<std::array<double, 3>, std::array<double, 3>>;

/// Matches of one group selected by `mask` that triangulate (with P1 = [I|0], P2 = [R|t]) to a
/// finite point in front of both cameras. Empty lists count 0; lists of different length throw
/// std::runtime_error "CeresProcess: cheirality container size mismatch."; a mask shorter than
/// the lists throws std::out_of_range.
VRNF_INTERNAL_API uint64_t countInFrontOfBoth(const cv::Mat& P1, const cv::Mat& P2, const Eigen::Matrix3d& R, const Eigen::Vector3d& t,
                            const std::shared_ptr<const std::vector<cv::Point2d>>& points1,
                            const std::shared_ptr<const std::vector<cv::Point2d>>& points2,
                            const std::vector<bool>& mask);

/// Throws std::runtime_error "CeresProcess: normalized <group> container size mismatch." when
/// the two lists differ in length.
VRNF_INTERNAL_API void checkNormalizedSizes(const std::vector<cv::Point2d>& first, const std::vector<cv::Point2d>& second,
                          const std::string& group);

VRNF_INTERNAL_API ParallaxMasks computeParallaxMasks(const Eigen::Matrix3d& R, const std::shared_ptr<const PointStorage>& A,
                                   const std::shared_ptr<const PointStorage>& B, double minParallax);

/// Masked matches of all kinds in front of both cameras under (Rc, usual translation dc).
VRNF_INTERNAL_API uint64_t countInFrontAllKinds(const Eigen::Matrix3d& Rc, const Eigen::Vector3d& dc,
                              const std::shared_ptr<const PointStorage>& A,
                              const std::shared_ptr<const PointStorage>& B, const ParallaxMasks& masks);

/// The candidate of the pose's essential matrix that puts most reliable matches in front of
/// both cameras; ties go to the smaller rotation change, then to the nearer usual translation,
/// then to the earlier candidate. Every candidate keeps the input baseline length.
VRNF_INTERNAL_API CheiralityResult resolveCheirality(const std::array<double, 3>& rotation, const std::array<double, 3>& translation,
                                   const std::shared_ptr<const PointStorage>& A,
                                   const std::shared_ptr<const PointStorage>& B, double minParallax);

/// A starting pose from the RANSAC essential matrix of all matches, resolved by cheirality and
/// with the input baseline length; the input pose whenever that cannot be done or the
/// translation direction would turn by more than `maxChange` radians (0: no limit).
VRNF_INTERNAL_API PoseVectors reseedPoseFromEssentialMatrix(const std::array<double, 3>& rotation,
                                          const std::array<double, 3>& translation,
                                          const std::shared_ptr<const PointStorage>& A,
                                          const std::shared_ptr<const PointStorage>& B, double minParallax,
                                          double maxChange);

/// Mean |Sampson error| of the matches under the relative pose of two calibrations; 0 when
/// anything is absent or there are no matches.
VRNF_INTERNAL_API double meanSampsonError(const std::shared_ptr<const CameraCalibration>& calibrationA,
                        const std::shared_ptr<const CameraCalibration>& calibrationB,
                        const std::shared_ptr<const PointStorage>& A, const std::shared_ptr<const PointStorage>& B);

/// False when the storage or one of its containers is absent or a coordinate is not finite.
VRNF_INTERNAL_API bool isFiniteStorage(const std::shared_ptr<const PointStorage>& storage);

}  // namespace vrnf
