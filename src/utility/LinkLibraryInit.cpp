#include "utility/LinkLibraryInit.hpp"

#include <atomic>

namespace tavk::detail {
namespace {

// Until the link library is part of the build there is nothing to start: report success with
// USB available.
LinkInitResult builtinInitializer(void*, int) {
    return {};
}

std::atomic<LinkInitializer> activeInitializer{nullptr};

}  // namespace

LinkInitResult initializeLinkLibrary(void* javavm, int logLevel) {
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
