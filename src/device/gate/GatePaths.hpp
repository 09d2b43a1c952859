#pragma once

#include "utility/InternalApi.hpp"

#include <string>

namespace tavk::device {

/// Paths of the gate's HTTP interface: the API base "/api/v1" and its sessions path "/api/v1/sessions".
TAVK_INTERNAL_API extern const std::string gateApiBase;
TAVK_INTERNAL_API extern const std::string gateSessionsPath;

}  // namespace tavk::device
