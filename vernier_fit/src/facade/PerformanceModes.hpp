#pragma once

#include "core/InternalApi.hpp"

#include <vector>

#include "core/model/ParameterRecords.hpp"
#include "vrnf/VernierFit.hpp"

namespace vrnf {

/// The full settings record of a mode. Throws std::runtime_error "Unsupported PerformanceMode: <n>"
/// for a value outside 0 to 5.
VRNF_INTERNAL_API PerformanceModeParameters makePerformanceModeParameters(PerformanceMode mode);

/// The metrics both forms of computeCalibrationConfidence rate with: kind 1, then kind 3.
VRNF_INTERNAL_API const std::vector<MetricParameters>& defaultCalibrationConfidenceMetrics();
/// The metric both forms of computeDataConfidence rate with.
VRNF_INTERNAL_API const MetricParameters& defaultDataConfidenceMetric();

}  // namespace vrnf
