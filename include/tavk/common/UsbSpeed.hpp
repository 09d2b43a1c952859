#pragma once

#include <cstdint>

namespace tavk {

/// USB link speed.
enum class UsbSpeed : std::int32_t { UNKNOWN = 0, LOW = 1, FULL = 2, HIGH = 3, SUPER = 4, SUPER_PLUS = 5 };

}  // namespace tavk
