#pragma once

#include "tavk/utility/Export.hpp"

#include <string>

namespace tavk {

/// Brings the library into a working state once per process: logger, optional crash handler,
/// embedded firmware, link library. Later calls return the first completed result at once and
/// ignore their arguments; a failed start-up stores nothing, so the next call tries again.
/// Throws std::runtime_error "Couldn't initialize Ziprail: ..." when the link library fails.
TAVK_API bool initialize();
/// The same, handing a Java VM pointer (may be null) to the link library.
TAVK_API bool initialize(void* javavm);
/// The same with a line of caller information logged (debug level) at start-up; `installSignalHandler`
/// false skips the crash handler (TARVIK_INSTALL_SIGNAL_HANDLER "0" does too).
TAVK_API bool initialize(const std::string& additionalInfo, bool installSignalHandler = true, void* javavm = nullptr);
/// The same with the information as a C string (null for none).
TAVK_API bool initialize(const char* additionalInfo, bool installSignalHandler = true, void* javavm = nullptr);

}  // namespace tavk
