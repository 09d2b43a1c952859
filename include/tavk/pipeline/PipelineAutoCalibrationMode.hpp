#pragma once

#include <cstdint>

namespace tavk {

/// Whether a pipeline's build inserts an AutoCalibration node per stereo device, and how that
/// node runs: once at start or continuously.
enum class PipelineAutoCalibrationMode : std::int32_t {
    OFF = 0,         ///< no AutoCalibration node
    ON_START = 1,    ///< one calibration check when the pipeline starts
    CONTINUOUS = 2,  ///< checks again and again while the pipeline runs
};

}  // namespace tavk
