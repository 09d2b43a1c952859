#pragma once

#include "tavk/utility/Export.hpp"

#include <string>

namespace tavk::utility {

/// A new UUID version 7 (RFC 9562): 48-bit Unix time in milliseconds, then random bits; 36
/// lowercase characters grouped 8-4-4-4-12. Ids of later milliseconds sort after earlier ones.
TAVK_API std::string generateUuidV7();

/// A new random UUID version 4 in the same text form.
TAVK_API std::string generateUuidV4();

}  // namespace tavk::utility
