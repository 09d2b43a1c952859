#pragma once

#include "utility/InternalApi.hpp"

namespace tavk::detail {

/// Installs the stack-trace printer for fatal signals, replacing a previous one.
TAVK_INTERNAL_API void installCrashHandler();
TAVK_INTERNAL_API bool crashHandlerInstalled();

}  // namespace tavk::detail
