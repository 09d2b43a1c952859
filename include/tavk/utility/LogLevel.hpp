#pragma once

#include <cstdint>

namespace tavk {

/// Library log level; the values and their order match spdlog's levels.
enum class LogLevel : std::int32_t {
    TRACE = 0,     ///< every detail ("trace")
    DEBUG = 1,     ///< diagnostic messages ("debug")
    INFO = 2,      ///< normal events ("info")
    WARN = 3,      ///< something unexpected that the library handled ("warn"; the default)
    ERR = 4,       ///< a failure ("error")
    CRITICAL = 5,  ///< a failure that stops the library's work ("critical")
    OFF = 6,       ///< nothing is logged ("off")
};

}  // namespace tavk
