#pragma once

#include "vrnf/Export.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace vrnf {

/// Messages of the calibration result codes. A code passes when it is 0 or a warning
/// (code & 0xF0000 == 0xA0000); any other code is an error.
VRNF_API const std::map<uint32_t, std::string>& errorMessageTable();

/// The message of `code`, "Unknown error code" when it is not in the table.
VRNF_API std::string getStringFromErrCode(uint32_t code);

}  // namespace vrnf
