#pragma once

#include "core/InternalApi.hpp"

#include <memory>

#include "core/model/Calibration.hpp"
#include "features/storage/FeatureDependentMatrixStorage.hpp"
#include "features/storage/FeatureStorage.hpp"

namespace vrnf {

/// The shared working record of one image pair, filled step by step by the processes that
/// share it.
class VRNF_INTERNAL_API ResultStorage {
public:
    /// The pair's matched points triangulated to 3D, one row per match and kind.
    std::shared_ptr<FeatureDependentMatrixStorage> triangulatedPoints;
    std::shared_ptr<const FeatureStorage> features1;
    std::shared_ptr<const FeatureStorage> features2;
    std::shared_ptr<const CameraCalibration> calibration1;
    std::shared_ptr<const CameraCalibration> calibration2;
    std::shared_ptr<const MatchStorage> matches;
    /// One error per matched point, of the shape of matches->points1; both unset until computed.
    std::shared_ptr<const ScalarStorage> reprojectionErrors1;
    std::shared_ptr<const ScalarStorage> reprojectionErrors2;
};

}  // namespace vrnf
