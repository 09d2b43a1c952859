#include "tavk/utility/Initialization.hpp"

#include <fmt/format.h>

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "link/LinkLibraryInit.hpp"
#include "tavk/build/version.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/Resources.hpp"
#include "tavk/utility/Telemetry.hpp"
#include "utility/diagnostics/CrashHandler.hpp"

namespace tavk {
namespace {

constexpr bool LIBUSB_ENABLED = true;

bool initializeBody(const char* additionalInfo, bool installSignalHandler, void* javavm) {
    Logging::getInstance();

    const auto signalHandlerSetting = utility::getEnvAs<std::string>("TARVIK_INSTALL_SIGNAL_HANDLER", "", true);
    if (installSignalHandler && signalHandlerSetting != "0") detail::installCrashHandler();

    // A JavaVM pointer is an Android matter: a number from the environment is never turned into a
    // pointer for libusb here.
    const auto javavmText = utility::getEnvAs<std::string>("TARVIK_LIBUSB_ANDROID_JAVAVM", "", true);
    if (!javavmText.empty()) logger::debug("TARVIK_LIBUSB_ANDROID_JAVAVM is ignored on this platform");

    if (additionalInfo != nullptr && additionalInfo[0] != '\0') logger::debug("{}", additionalInfo);
    logger::debug("Library information - version: {}, commit: {} from {}, build: {}, libusb enabled: {}",
                  build::VERSION, build::COMMIT, build::COMMIT_DATETIME, build::BUILD_DATETIME, LIBUSB_ENABLED);

    // Starts unpacking the firmware packages in the background.
    Resources::getInstance();

    const int linkLevel = detail::parseLinkLogLevel(utility::getEnvAs<std::string>("ZIPRAIL_LEVEL", "", true));
    const auto link = detail::initializeLinkLibrary(javavm, linkLevel);
    const auto containerHint = fmt::format("If running in a container, make sure that the following is set: \"{}\"",
                                           "-v /dev/bus/usb:/dev/bus/usb --device-cgroup-rule='c 189:* rmw'");
    if (link.error != 0) {
        std::string message = fmt::format("Couldn't initialize Ziprail: {}. ", link.errorName);
        if (link.error == detail::LINK_INIT_USB_ERROR) message += containerHint;
        logger::debug("Initialize failed - {}", message);
        throw std::runtime_error(message);
    }
    if (!link.usbAvailable) logger::warn("USB protocol not available - {}", containerHint);

    logger::debug("Initialize - finished");
    // Last: starts the ping worker and queues "tarvik_load".
    utility::Telemetry::getInstance().init();
    return true;
}

}  // namespace

bool initialize() {
    return initialize(nullptr, false, nullptr);
}

bool initialize(void* javavm) {
    return initialize(nullptr, false, javavm);
}

bool initialize(const std::string& additionalInfo, bool installSignalHandler, void* javavm) {
    return initialize(additionalInfo.c_str(), installSignalHandler, javavm);
}

bool initialize(const char* additionalInfo, bool installSignalHandler, void* javavm) {
    // Thread-safe static initialisation: one body at a time, and a body that throws stores
    // nothing, so the next call runs it again.
    static const bool initialized = initializeBody(additionalInfo, installSignalHandler, javavm);
    return initialized;
}

}  // namespace tavk
