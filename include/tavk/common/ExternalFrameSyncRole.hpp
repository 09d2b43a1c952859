#pragma once

#include <cstdint>

namespace tavk {

/// The part a device plays on an external frame-sync line.
enum class ExternalFrameSyncRole : std::int32_t {
    AUTO_DETECT = -1,  ///< the device finds out from the line
    MASTER = 0,        ///< drives the line
    SLAVE = 1,         ///< follows the line
};

}  // namespace tavk
