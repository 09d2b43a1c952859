#pragma once

#include "utility/InternalApi.hpp"

// The one place where start-up reaches the device link library, so the link library's entry
// points are called from a single function.

#include <string>

namespace tavk::detail {

struct TAVK_INTERNAL_API LinkInitResult {
    int error = 0;             ///< 0: success
    std::string errorName;     ///< enum text of a failure, e.g. "ZIP_RAIL_COMMUNICATION_FAIL"
    bool usbAvailable = true;  ///< the USB vendor-class transport came up
};

inline constexpr int LINK_INIT_USB_ERROR = 12;

using LinkInitializer = LinkInitResult (*)(void* javavm, int logLevel);

/// Initialises the link library with the JavaVM pointer as its options, starts its profiling
/// counters and sets its log level.
TAVK_INTERNAL_API LinkInitResult initializeLinkLibrary(void* javavm, int logLevel);

/// Replaces the link library call (tests); null restores the real one.
TAVK_INTERNAL_API void setLinkInitializer(LinkInitializer initializer);

/// The link library's level for a ZIPRAIL_LEVEL text: "debug" 0 … "off" 5, anything else 4.
TAVK_INTERNAL_API int parseLinkLogLevel(const std::string& text);

}  // namespace tavk::detail
