#pragma once

#include "utility/InternalApi.hpp"

// The library's internal consistency check: misuse or an impossible state, never bad input.

#include "utility/InternalApi.hpp"

namespace tavk {

/// Throws std::runtime_error "Internal error occurred. Please report. commit: ... | file: F:L".
[[noreturn]] TAVK_INTERNAL_API void reportInternalError(const char* file, int line);

}  // namespace tavk

#define TAVK_CHECK_INTERNAL(condition)                                     \
    do {                                                                   \
        if (!(condition)) ::tavk::reportInternalError(__FILE__, __LINE__); \
    } while (false)
