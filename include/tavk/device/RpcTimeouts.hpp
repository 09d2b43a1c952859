#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>

namespace tavk {

/// Time allowed to read one device-call answer, in ms (0: wait without end): the calling
/// thread's override of a timed call, else 0 under TARVIK_DEBUGGER with TARVIK_RPC_READ_TIMEOUT
/// unset, else TARVIK_RPC_READ_TIMEOUT (default 10000).
TAVK_API std::uint32_t getRPCReadTimeout();
/// TARVIK_RPC_WRITE_TIMEOUT in ms (default 0: writes without time-out).
TAVK_API std::uint32_t getRPCWriteTimeout();

}  // namespace tavk
