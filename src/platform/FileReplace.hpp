#pragma once

#include <string>

namespace tavk::platform {

/// Writes `text` to `path`. A regular file (or a new one) is written next to its destination and
/// renamed over it once complete, so a failed write never leaves a truncated file behind;
/// other kinds of files (devices, pipes, links) are written in place. Returns an error text, or
/// an empty string on success; `openFailed`, when given, tells whether the file could not even
/// be created or opened.
std::string writeFileReplacing(const std::string& path, const std::string& text, bool* openFailed = nullptr);

}  // namespace tavk::platform
