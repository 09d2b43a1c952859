#pragma once

namespace vrnf {
/// Version of the calibration library, "major.minor.patch".
const char* version();
}  // namespace vrnf
