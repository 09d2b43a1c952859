#pragma once

#include "utility/InternalApi.hpp"

#include <istream>
#include <optional>
#include <string>

namespace tavk::platform {

/// The product name of an os-release file: PRETTY_NAME, else NAME, unquoted.
TAVK_INTERNAL_API std::optional<std::string> parseOsRelease(std::istream& in);

}  // namespace tavk::platform
