#pragma once

#include <string>

namespace tavk::device {

/// Paths of the gate's HTTP interface: the API base "/api/v1" and its sessions path "/api/v1/sessions".
extern const std::string gateApiBase;
extern const std::string gateSessionsPath;

}  // namespace tavk::device
