#pragma once

#include <spdlog/logger.h>

#include "utility/InternalApi.hpp"

namespace tavk::utility {

/// spdlog's default logger as the library's own code writes to it (spdlog::warn and the like).
/// Sanitizer builds compile spdlog from its headers into the library and into each program,
/// each with a default logger of its own: a program that checks what the library wrote there
/// must capture this one, not its own spdlog::default_logger().
TAVK_INTERNAL_API spdlog::logger& libraryDefaultLogger();

}  // namespace tavk::utility
