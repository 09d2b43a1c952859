#pragma once

#include "utility/InternalApi.hpp"

#include <cstdint>

#include "tavk/link/ZiprailPublicDefines.h"

namespace tavk {

/// False when TARVIK_CRASHDUMP is exactly "0"; otherwise whether TARVIK_CRASHDUMP_TIMEOUT
/// (integer, default 1) is above 0. Read at every call.
TAVK_INTERNAL_API bool isCrashDumpCollectionEnabled();

/// Milliseconds the crash-wait routines wait for a dump: TARVIK_CRASHDUMP_TIMEOUT (read at every
/// call), else 13000 on TCP/IP links and 10500 on others. A negative value reads back as a
/// large unsigned number (collection is off then anyway).
TAVK_INTERNAL_API std::uint32_t getCrashdumpTimeout(ZiprailProtocol_t protocol);

}  // namespace tavk
