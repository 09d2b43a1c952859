#pragma once

#include "tavk/utility/Export.hpp"

#include <string>

namespace tavk {

/// Brings the library into a working state once per process: logger, optional crash handler,
/// embedded firmware, link library. Later calls return the first completed result at once and
/// ignore their arguments; a failed start-up stores nothing, so the next call tries again.
/// Throws std::runtime_error "Couldn't initialize Ziprail: ..." when the link library fails.
TAVK_API bool initialize();
TAVK_API bool initialize(void* javavm);
TAVK_API bool initialize(const std::string& additionalInfo, bool installSignalHandler = true, void* javavm = nullptr);
TAVK_API bool initialize(const char* additionalInfo, bool installSignalHandler = true, void* javavm = nullptr);

}  // namespace tavk
