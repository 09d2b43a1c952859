#pragma once

#include "core/InternalApi.hpp"

#include <array>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "core/model/Calibration.hpp"
#include "features/storage/FeatureDependentStorage.hpp"
#include "vrnf/ImageData.hpp"
#include "vrnf/Result.hpp"

namespace vrnf {

/// The small numeric services every process needs: image conversion, robust statistics and
/// rotation and pose conversions. Stateless: the global instance is shared without locking.
/// Matrices are column-major, as Eigen's fixed-size types are.
class VRNF_INTERNAL_API Utils {
public:
    virtual ~Utils() = default;

    /// A matrix owning a copy of the pixels; throws std::runtime_error on an empty, unsupported
    /// or mis-sized image.
    virtual cv::Mat imageDataToMat(const ImageData& image) const;
    /// The same checks, and a matrix over the image's own pixels, for callers that only read them
    /// while `image` lives.
    cv::Mat imageDataView(const ImageData& image) const;

    /// Sum over count; an empty vector gives NaN with code 0.
    virtual Result<double> mean(const std::vector<double>& values) const;
    /// An empty storage gives 0 with code 0xE6001.
    virtual Result<double> mean(const ScalarStorage& values) const;
    virtual Result<double> median(const std::vector<double>& values) const;
    virtual Result<double> median(const ScalarStorage& values) const;
    /// (median, MAD), the median being the element of rank n/2 (the upper middle for an even n).
    virtual Result<std::pair<double, double>> medianAbsoluteDeviation(const std::vector<double>& values) const;
    virtual Result<std::pair<double, double>> medianAbsoluteDeviation(const ScalarStorage& values) const;
    /// Population variance (divisor n).
    virtual Result<double> variance(const std::vector<double>& values) const;
    virtual Result<double> variance(const ScalarStorage& values) const;

    virtual Eigen::Vector3d rotationMatrixToRvec(const Eigen::Matrix3d& rotation) const;
    virtual Eigen::Matrix3d rvecToRotationMatrix(const Eigen::Vector3d& rvec) const;
    virtual Eigen::Matrix4d poseToMatrix(const Pose& pose) const;
    virtual Pose matrixToPose(const Eigen::Matrix4d& transform) const;
    /// T(b) * T(a)^-1: from camera a's frame to camera b's frame.
    virtual Eigen::Matrix4d relativePose(const Pose& a, const Pose& b) const;
    virtual std::array<double, 9> toColumnMajor(const std::array<double, 9>& rowMajor) const;
    virtual std::array<double, 9> toRowMajor(const std::array<double, 9>& columnMajor) const;

    /// Grey conversion of a three-channel (blue, green, red) image; any other image unchanged.
    cv::Mat toGrayscale(cv::Mat image) const;
};

/// The library's one Utils instance, which every process points at.
VRNF_INTERNAL_API Utils& globalUtils();

/// All values of a storage, kind 0 first, each kind in row order.
VRNF_INTERNAL_API std::vector<double> concatenate(const ScalarStorage& values);

}  // namespace vrnf
