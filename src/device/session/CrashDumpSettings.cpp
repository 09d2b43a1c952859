/*
 * Turns two environment variables into the on/off switch and the time limit that crash-dump
 * collection consults.
 */
#include "device/session/CrashDumpSettings.hpp"

#include <string>

#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

bool isCrashDumpCollectionEnabled() {
    auto& log = Logging::getInstance().logger;
    if (utility::getEnvAs<std::string>("TARVIK_CRASHDUMP", "", log, false) == "0") return false;
    // The default of 1 is not a waiting time here: it only makes an unset variable count as on.
    return utility::getEnvAs<int>("TARVIK_CRASHDUMP_TIMEOUT", 1, log, false) > 0;
}

std::uint32_t getCrashdumpTimeout(ZiprailProtocol_t protocol) {
    const int fallback = (protocol == ZIP_RAIL_TCP_IP || protocol == ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM) ? 13000 : 10500;
    return static_cast<std::uint32_t>(
        utility::getEnvAs<int>("TARVIK_CRASHDUMP_TIMEOUT", fallback, Logging::getInstance().logger, false));
}

}  // namespace tavk
