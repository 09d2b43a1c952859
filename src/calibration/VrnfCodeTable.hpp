#pragma once
// The calibration library's result-code messages, kept on this side too so that a code turns
// into its text without a call into the library.

#include <cstdint>
#include <map>
#include <string>

namespace tavk::node {

const std::map<std::uint32_t, std::string>& vrnfCodeTable();
/// The code's message, "Unknown error code" when the table has no entry.
std::string vrnfCodeMessage(std::uint32_t code);

}  // namespace tavk::node
