#pragma once

#include <string>

namespace tavk::platform {

/// Names the calling thread; the system keeps at most 15 characters, so longer names are cut.
void setThreadName(const std::string& name);
/// The calling thread's name as the system keeps it.
std::string getThreadName();

}  // namespace tavk::platform
