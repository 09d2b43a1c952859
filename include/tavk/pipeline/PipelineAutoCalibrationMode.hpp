#pragma once

#include <cstdint>

namespace tavk {

/// Whether a pipeline's build inserts an AutoCalibration node per stereo device, and how that
/// node runs: once at start or continuously.
enum class PipelineAutoCalibrationMode : std::int32_t { OFF = 0, ON_START = 1, CONTINUOUS = 2 };

}  // namespace tavk
