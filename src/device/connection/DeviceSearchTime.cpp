#include <stdexcept>
#include <string>

#include "tavk/device/DeviceBase.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

std::chrono::milliseconds DeviceBase::getDefaultSearchTime() {
    constexpr std::chrono::milliseconds kDefault{10000};
    const auto text = utility::getEnvAs<std::string>("TARVIK_SEARCH_TIMEOUT", "", Logging::getInstance().logger, true);
    if (text.empty()) return kDefault;
    try {
        return std::chrono::milliseconds(std::stoi(text));
    } catch (const std::invalid_argument& e) {
        logger::warn("TARVIK_SEARCH_TIMEOUT value invalid: {}", e.what());
        return kDefault;
    } catch (const std::out_of_range& e) {
        // Every searching constructor reads this; a typo must not make them all throw.
        logger::warn("TARVIK_SEARCH_TIMEOUT value out of range: {}", e.what());
        return kDefault;
    }
}

}  // namespace tavk
