#pragma once

#include <cstdint>

namespace tavk {

/// The part a device plays on an external frame-sync line.
enum class ExternalFrameSyncRole : std::int32_t { AUTO_DETECT = -1, MASTER = 0, SLAVE = 1 };

}  // namespace tavk
