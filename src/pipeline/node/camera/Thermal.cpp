/*
 * Binds a thermal node to a camera socket that the connected device reports as thermal. A one-time
 * build checks the device and socket before it stores anything, so a build that throws can be
 * tried again. The socket getter refuses to answer until build has succeeded.
 */
#include "tavk/pipeline/node/Thermal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "tavk/device/Device.hpp"

namespace tavk::node {

Thermal::~Thermal() = default;

std::shared_ptr<Thermal> Thermal::build(CameraBoardSocket socket, float fps) {
    if (built) throw std::runtime_error("Thermal node is already built");
    const auto device = getDevice();
    if (!device) throw std::runtime_error("Device pointer is not valid");
    const auto cameras = device->getConnectedCameraFeatures();
    auto isThermal = [](const CameraFeatures& camera) {
        return std::find(camera.supportedTypes.begin(), camera.supportedTypes.end(), CameraSensorType::THERMAL) !=
               camera.supportedTypes.end();
    };
    // The thermal camera of a device sits on CAM_E; other sockets are taken only when named.
    const auto wanted = socket == CameraBoardSocket::AUTO ? CameraBoardSocket::CAM_E : socket;
    const auto found = std::find_if(cameras.begin(), cameras.end(),
                                    [&](const CameraFeatures& camera) { return camera.socket == wanted; });
    // With AUTO, a camera on CAM_E without a thermal sensor counts as not found; for a named
    // socket the next check gives a more exact message.
    if (found == cameras.end() || (socket == CameraBoardSocket::AUTO && !isThermal(*found))) {
        throw std::runtime_error("Camera socket not found on the connected device");
    }
    if (!isThermal(*found)) {
        throw std::runtime_error(
            fmt::format("Camera on socket {} doesn't have a thermal sensor.", static_cast<int>(socket)));
    }
    // Stores the resolved socket, so AUTO never ends up in the properties.
    properties.boardSocket = wanted;
    properties.fps = fps;
    built = true;
    return std::static_pointer_cast<Thermal>(shared_from_this());
}

CameraBoardSocket Thermal::getBoardSocket() const {
    if (!built) throw std::runtime_error("Thermal node must be built before calling getBoardSocket()");
    return properties.boardSocket;
}

ThermalProperties& Thermal::getProperties() {
    // Callers edit initialConfig through its pointer, so its current content is copied in here.
    properties.initialConfig = *initialConfig;
    return properties;
}

}  // namespace tavk::node
