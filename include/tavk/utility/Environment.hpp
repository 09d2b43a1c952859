#pragma once

#include <string>

#include "tavk/utility/Export.hpp"

namespace spdlog {
class logger;
}

namespace tavk::utility {

/// Reads environment variable `name` as T (std::string, bool, int, unsigned int or
/// std::filesystem::path). Unset, empty and over-long (128 characters or more) values give
/// `defaultValue` with a debug line on `logger`. A value that does not convert gives
/// `defaultValue` with one warning per variable and value naming both and what is accepted:
/// numbers must be the whole text (blanks around them aside) and fit T, so "5s", "12abc" and,
/// for unsigned int, "-1" are refused; booleans are 1/true/t/on or 0/false/f/off in any case.
/// Nothing is thrown. With `cache` on, the first value found for a name (default included)
/// holds for the process.
template <typename T>
TAVK_API T getEnvAs(const std::string& name, T defaultValue, spdlog::logger& logger, bool cache = true);

/// As above, logging through the library logger.
template <typename T>
TAVK_API T getEnvAs(const std::string& name, T defaultValue, bool cache = true);

}  // namespace tavk::utility
