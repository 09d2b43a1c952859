#pragma once

#include "tavk/utility/Export.hpp"

#include <string>

namespace tavk::platform {

/// Names the calling thread; the system keeps at most 15 characters, so longer names are cut.
TAVK_API void setThreadName(const std::string& name);
/// The calling thread's name as the system keeps it.
TAVK_API std::string getThreadName();

}  // namespace tavk::platform
