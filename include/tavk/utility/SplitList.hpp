#pragma once

#include "tavk/utility/Export.hpp"

#include <string>
#include <vector>

namespace tavk::utility {

/// Splits `text` at every occurrence of `delimiter` (not empty) and trims whitespace from each
/// piece; empty pieces stay, an empty text gives no piece.
TAVK_API std::vector<std::string> splitList(const std::string& text, const std::string& delimiter);

}  // namespace tavk::utility
