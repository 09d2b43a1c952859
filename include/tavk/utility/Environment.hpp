#pragma once

#include <string>

#include "tavk/utility/Export.hpp"

namespace spdlog {
class logger;
}

namespace tavk::utility {

/// Reads environment variable `name` as T (std::string, bool, int, unsigned int or
/// std::filesystem::path). Unset, empty, over-long (128 characters or more) and unconvertible
/// values give `defaultValue`, with an info or error line on `logger`; nothing is thrown.
/// With `cache` on, the first value found for a name (default included) holds for the process.
template <typename T>
TAVK_API T getEnvAs(const std::string& name, T defaultValue, spdlog::logger& logger, bool cache = true);

/// As above, logging through the library logger.
template <typename T>
TAVK_API T getEnvAs(const std::string& name, T defaultValue, bool cache = true);

}  // namespace tavk::utility
