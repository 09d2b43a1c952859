/*
 * Small conversions shared by the camera nodes: a numeric id to a socket, an unset rate to a
 * default, and a socket to recording parameters.
 */
#include "pipeline/node/camera/CameraSockets.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "tavk/common/EepromData.hpp"

namespace tavk::node::camera {

CameraBoardSocket socketOfCamId(std::int64_t id) {
    // Tested before the cast, which would accept an out-of-range number without complaint.
    if (id < 0 || id > 3) throw std::invalid_argument(fmt::format("CamId value: {} is invalid.", id));
    return static_cast<CameraBoardSocket>(id);
}

float fpsOrDefault(float fps) {
    return fps == -1.0f || fps == 0.0f ? 30.0f : fps;
}

NodeRecordParams recordParams(CameraBoardSocket socket) {
    if (socket == CameraBoardSocket::AUTO)
        throw std::runtime_error("For record and replay functionality, board socket must be specified (Camera).");
    return {true, "Camera" + toString(socket)};
}

}  // namespace tavk::node::camera
