#pragma once
// Checks shared by the session's calibration reads and writes.

#include "tavk/common/CameraBoardSocket.hpp"

namespace tavk::session {

/// Throws std::runtime_error unless `socket` is a physical socket (CAM_A .. CAM_J).
void requirePhysicalCbaSocket(CameraBoardSocket socket);

}  // namespace tavk::session
