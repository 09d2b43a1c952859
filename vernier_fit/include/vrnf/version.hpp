#pragma once

#include "vrnf/Export.hpp"

namespace vrnf {
/// Version of the calibration library, "major.minor.patch".
VRNF_API const char* version();
}  // namespace vrnf
