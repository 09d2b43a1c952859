#pragma once

namespace tavk {

/// False when TARVIK_CRASHDUMP is exactly "0"; otherwise whether TARVIK_CRASHDUMP_TIMEOUT
/// (integer, default 1) is above 0. Read at every call.
bool isCrashDumpCollectionEnabled();

}  // namespace tavk
