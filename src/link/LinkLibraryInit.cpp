/*
 * Forwards start-up to the installed replacement function or, without one, runs the link library's
 * own calls in order, and reports the outcome in a result value.
 */
#include "link/LinkLibraryInit.hpp"

#include <atomic>

#include "tavk/link/Ziprail.h"

namespace tavk::detail {
namespace {

// ZiprailInitialize keeps this address for later profiling calls, so it needs static storage.
ZiprailGlobalHandler_t handler{};

LinkInitResult builtinInitializer(void* javavm, int logLevel) {
    handler.reserved1 = 0;
    handler.options = javavm;
    const ZiprailError_t status = ZiprailInitialize(&handler);
    // A failed start leaves profiling and the log level untouched.
    if (status != ZIP_RAIL_SUCCESS) return {static_cast<int>(status), ZiprailErrorName(status), false};
    LinkInitResult result;
    result.usbAvailable = ZiprailIsProtocolInitialized(ZIP_RAIL_USB_VSC);
    // Profiling is always on so the link library counts its transferred bytes and times.
    ZiprailProfStart();
    ZiprailSetGlobalLogLevel(logLevel);
    return result;
}

std::atomic<LinkInitializer> activeInitializer{nullptr};

}  // namespace

LinkInitResult initializeLinkLibrary(void* javavm, int logLevel) {
    // Loaded once, so the null test and the call see the same pointer.
    const auto custom = activeInitializer.load();
    return custom != nullptr ? custom(javavm, logLevel) : builtinInitializer(javavm, logLevel);
}

void setLinkInitializer(LinkInitializer initializer) {
    activeInitializer.store(initializer);
}

int parseLinkLogLevel(const std::string& text) {
    if (text == "debug") return 0;
    if (text == "info") return 1;
    if (text == "warn") return 2;
    if (text == "error") return 3;
    if (text == "fatal") return 4;
    if (text == "off") return 5;
    return 4;
}

}  // namespace tavk::detail

// Ties the header's own constant to the library's enum; a mismatch stops the build.
static_assert(tavk::detail::LINK_INIT_USB_ERROR == ZIP_RAIL_INIT_USB_ERROR);
