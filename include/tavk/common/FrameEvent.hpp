#pragma once

#include <cstdint>

namespace tavk {

/// A camera frame event that a camera can report.
enum class FrameEvent : std::int32_t { NONE = 0, READOUT_START = 1, READOUT_END = 2 };

}  // namespace tavk
