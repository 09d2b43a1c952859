#pragma once

#include "core/InternalApi.hpp"

#include <opencv2/aruco/dictionary.hpp>

#include "features/storage/FeatureParameters.hpp"

namespace vrnf {

/// A copy of the predefined dictionary (bit table shared); throws std::invalid_argument
/// "Unsupported ArucoDictionary value" outside 0 to 20. Safe from any thread.
VRNF_INTERNAL_API cv::aruco::Dictionary getArucoDictionary(ArucoDictionary dictionary);

}  // namespace vrnf
