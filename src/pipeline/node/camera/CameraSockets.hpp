#pragma once
// What the camera nodes share about sockets, rates and recording names.

#include <cstdint>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/pipeline/Node.hpp"

namespace tavk::node::camera {

/// Ids 0 to 3 name CAM_A to CAM_D; throws std::invalid_argument "CamId value: {} is invalid.".
CameraBoardSocket socketOfCamId(std::int64_t id);
/// An unset rate (-1 or 0) reads as 30.
float fpsOrDefault(float fps);
/// Video, named "Camera" and the socket; throws for AUTO.
NodeRecordParams recordParams(CameraBoardSocket socket);

}  // namespace tavk::node::camera
