#include "vrnf/version.hpp"

namespace vrnf {
const char* version() { return "0.1.0"; }
}  // namespace vrnf
