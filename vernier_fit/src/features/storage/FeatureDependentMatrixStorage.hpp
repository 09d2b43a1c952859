#pragma once

#include "core/InternalApi.hpp"

#include <opencv2/core.hpp>

namespace vrnf {

/// The three feature kinds as OpenCV matrices, row i being item i of that kind: 2D points as
/// N x 1 CV_64FC2, 3D points as N x 3 CV_64F.
class VRNF_INTERNAL_API FeatureDependentMatrixStorage {
public:
    virtual ~FeatureDependentMatrixStorage() = default;

    cv::Mat point;
    cv::Mat sift;
    cv::Mat charuco;
};

}  // namespace vrnf
