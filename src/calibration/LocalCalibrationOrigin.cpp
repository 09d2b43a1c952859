#include <memory>
#include <set>
#include <stdexcept>

#include "tavk/beta/LocalCalibration.hpp"

namespace tavk::beta {

namespace {

CameraBoardSocket lowestSocket(const EepromData& data) {
    if (data.cameraData.empty()) throw std::runtime_error("No camera data available in the calibration data.");
    return data.cameraData.begin()->first;  // the map is ordered by socket number
}

// The links come from the device and may form any graph: the walk stops at a socket seen before
// and never takes more steps than there are cameras, so a cycle always ends in an error.
CameraBoardSocket chainRoot(const EepromData& data, CameraBoardSocket start) {
    std::set<CameraBoardSocket> visited;
    CameraBoardSocket socket = start;
    for (std::size_t steps = 0;; ++steps) {
        const auto camera = data.cameraData.find(socket);
        if (camera == data.cameraData.end()) {
            throw std::runtime_error("Invalid camera link detected at camera " + toString(socket) +
                                     " in the calibration data.");
        }
        if (!visited.insert(socket).second || steps >= data.cameraData.size()) {
            throw std::runtime_error("Cyclic extrinsics detected in device calibration data.");
        }
        const auto next = camera->second.extrinsics.toCameraSocket;
        if (next == CameraBoardSocket::AUTO) return socket;
        socket = next;
    }
}

}  // namespace

LocalCalibrationOrigin describeLocalCalibration(const std::optional<EepromData>& calibration, Platform platform) {
    LocalCalibrationOrigin origin;
    if (!calibration) return origin;
    const auto data = std::make_shared<const EepromData>(*calibration);
    origin.available = true;
    origin.hasSocket = [data](CameraBoardSocket socket) { return data->cameraData.count(socket) != 0; };
    if (platform == Platform::QRNC2) {
        origin.description = "lowest-id socket";
        origin.resolveOrigin = [data](CameraBoardSocket) { return lowestSocket(*data); };
    } else {
        origin.description = "extrinsics chain root";
        origin.resolveOrigin = [data](CameraBoardSocket socket) { return chainRoot(*data, socket); };
    }
    return origin;
}

}  // namespace tavk::beta
