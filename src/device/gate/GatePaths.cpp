#include "device/gate/GatePaths.hpp"

namespace tavk::device {

const std::string gateApiBase = "/api/v1";
const std::string gateSessionsPath = gateApiBase + "/sessions";

}  // namespace tavk::device
