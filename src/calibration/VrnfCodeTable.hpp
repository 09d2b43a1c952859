#pragma once

#include "utility/InternalApi.hpp"
// The calibration library's result-code messages, read from the library's own table.

#include <cstdint>
#include <map>
#include <string>

namespace tavk::node {

TAVK_INTERNAL_API const std::map<std::uint32_t, std::string>& vrnfCodeTable();
/// The code's message, "Unknown error code" when the table has no entry.
TAVK_INTERNAL_API std::string vrnfCodeMessage(std::uint32_t code);

}  // namespace tavk::node
