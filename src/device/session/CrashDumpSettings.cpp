#include "device/session/CrashDumpSettings.hpp"

#include <string>

#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

bool isCrashDumpCollectionEnabled() {
    auto& log = Logging::getInstance().logger;
    if (utility::getEnvAs<std::string>("TARVIK_CRASHDUMP", "", log, false) == "0") return false;
    return utility::getEnvAs<int>("TARVIK_CRASHDUMP_TIMEOUT", 1, log, false) > 0;
}

}  // namespace tavk
