#pragma once

#include <cstdint>

namespace tavk {

/// Kind of image sensor on a camera socket. Stereo pairs are built from COLOR and MONO sensors.
enum class CameraSensorType : std::int32_t { AUTO = -1, COLOR = 0, MONO = 1, TOF = 2, THERMAL = 3 };

}  // namespace tavk
