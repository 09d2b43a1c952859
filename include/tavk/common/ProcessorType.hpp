#pragma once

#include <cstdint>

namespace tavk {

/// A processor of the device that a node or a filter stage runs on.
enum class ProcessorType : std::int32_t { LEON_CSS = 0, LEON_MSS = 1, CPU = 2, DSP = 3 };

}  // namespace tavk
