#pragma once

#include <string>

#include "tavk/utility/Export.hpp"

namespace spdlog {
class logger;
}

namespace tavk::utility {

/// Reads environment variable `name` as T (std::string, bool, int, unsigned int or
/// std::filesystem::path). Unset, empty and over-long (128 characters or more) values give
/// `defaultValue` with an info line on `logger`. Numbers are read as a stream reads them:
/// leading blanks skipped, a sign accepted, and the number ends at the first character that
/// cannot continue it ("42abc" gives 42); booleans are 1/true/t/on or 0/false/f/off in any
/// case. A value that does not convert (no digits, a number beyond T, another boolean word)
/// gives `defaultValue` with an error line naming the variable, the text, the type and the
/// default. Nothing is thrown. With `cache` on, the first value found for a name (default
/// included) holds for the process.
template <typename T>
TAVK_API T getEnvAs(const std::string& name, T defaultValue, spdlog::logger& logger, bool cache = true);

/// As above, logging through the library logger.
template <typename T>
TAVK_API T getEnvAs(const std::string& name, T defaultValue, bool cache = true);

}  // namespace tavk::utility
