#pragma once

#include <cstdint>

namespace tavk {

/// A processor of the device that a node or a filter stage runs on.
enum class ProcessorType : std::int32_t {
    LEON_CSS = 0,  ///< the LEON control processor of the CSS island
    LEON_MSS = 1,  ///< the LEON control processor of the MSS island
    CPU = 2,       ///< the application processor
    DSP = 3,       ///< the digital signal processor
};

}  // namespace tavk
