#pragma once

#include "tavk/utility/Export.hpp"

#include <stdexcept>
#include <string>

namespace tavk {

/// A device reported that reading or writing its calibration or EEPROM failed; `what()` is the
/// device's own text.
class TAVK_API EepromError : public std::runtime_error {
public:
    /// An error carrying the device's text.
    explicit EepromError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tavk
