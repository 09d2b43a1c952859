#pragma once

#include <stdexcept>
#include <string>

namespace tavk {

/// A device reported that reading or writing its calibration or EEPROM failed; `what()` is the
/// device's own text.
class EepromError : public std::runtime_error {
public:
    explicit EepromError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tavk
