#pragma once

#include <cstdint>

namespace tavk {

/// Library log level; the values and their order match spdlog's levels.
enum class LogLevel : std::int32_t { TRACE = 0, DEBUG = 1, INFO = 2, WARN = 3, ERR = 4, CRITICAL = 5, OFF = 6 };

}  // namespace tavk
