#pragma once

#include "tavk/utility/Export.hpp"

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tavk::utility {

/// The indented display text of a JSON value that records return from `str()`: object members
/// on their own lines without braces, keys cut to the part after their last ':', strings
/// unquoted, integers at full width, floats at single precision with 6 significant digits.
TAVK_API std::string jsonDisplay(const nlohmann::json& json, int level = 0, int indent = 4);

}  // namespace tavk::utility
