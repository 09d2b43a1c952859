#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "tavk/device/DeviceBase.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

namespace {

constexpr std::chrono::milliseconds kDefaultSearchTime{10000};

// Milliseconds as a whole number from 0, blanks around it aside; empty when the text is
// anything else ("5s" would otherwise be read as 5 ms, "-1" as a search that never waits).
std::optional<long> milliseconds(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (*begin < '0' || *begin > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    if (errno == ERANGE || *end != '\0' || value > INT_MAX) return std::nullopt;
    return value;
}

// Every searching constructor reads the time: a bad value is named once, not per device.
bool firstWarning(const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::lock_guard<std::mutex> lock(mutex);
    return warned.insert(text).second;
}

}  // namespace

std::chrono::milliseconds DeviceBase::getDefaultSearchTime() {
    const auto text = utility::getEnvAs<std::string>("TARVIK_SEARCH_TIMEOUT", "", Logging::getInstance().logger, true);
    if (text.empty()) return kDefaultSearchTime;
    if (const auto value = milliseconds(text)) return std::chrono::milliseconds(*value);
    if (firstWarning(text))
        logger::warn("TARVIK_SEARCH_TIMEOUT value invalid: '{}' (accepted: milliseconds as a whole number from 0 to {}, "
                     "nothing after it). Using the default of {} ms",
                     text, INT_MAX, kDefaultSearchTime.count());
    return kDefaultSearchTime;
}

}  // namespace tavk
