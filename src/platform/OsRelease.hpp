#pragma once

#include <istream>
#include <optional>
#include <string>

namespace tavk::platform {

/// The product name of an os-release file: PRETTY_NAME, else NAME, unquoted.
std::optional<std::string> parseOsRelease(std::istream& in);

}  // namespace tavk::platform
