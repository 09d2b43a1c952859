#include <stdexcept>
#include <string>

#include "tavk/device/DeviceBase.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

namespace {

constexpr std::chrono::milliseconds kDefaultSearchTime{10000};

}  // namespace

std::chrono::milliseconds DeviceBase::getDefaultSearchTime() {
    const auto text = utility::getEnvAs<std::string>("TARVIK_SEARCH_TIMEOUT", "", Logging::getInstance().logger, true);
    if (text.empty()) return kDefaultSearchTime;
    // The leading number counts: "2500ms" is 2500 ms.
    try {
        return std::chrono::milliseconds(std::stoi(text));
    } catch (const std::invalid_argument& e) {
        logger::warn("TARVIK_SEARCH_TIMEOUT value invalid: {}", e.what());
        return kDefaultSearchTime;
    } catch (const std::out_of_range& e) {
        // Every searching constructor reads this; a typo must not make them all throw.
        logger::warn("TARVIK_SEARCH_TIMEOUT value out of range: {}", e.what());
        return kDefaultSearchTime;
    }
}

}  // namespace tavk
