#pragma once

#include <cstddef>
#include <string>

namespace tavk::utility {

/// Length of the well-formed UTF-8 sequence at `i` of `text` (no overlong forms, no
/// surrogates, nothing above U+10FFFF), 0 when there is none.
std::size_t utf8SequenceLength(const std::string& text, std::size_t i);

bool isValidUtf8(const std::string& text);

}  // namespace tavk::utility
