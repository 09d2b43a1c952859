#pragma once
// Calibration records for the calibration set-up tests: chains of camera links built in code,
// and edits of a profile's calibration JSON (links, dropped cameras, distortion).

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/common/EepromData.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

namespace tavk::test {

/// A record whose cameras link as given: (socket, socket it links to; AUTO for none).
inline EepromData linkedCameras(const std::vector<std::pair<CameraBoardSocket, CameraBoardSocket>>& links) {
    EepromData data;
    data.version = 7;
    for (const auto& [socket, to] : links) data.cameraData[socket].extrinsics.toCameraSocket = to;
    return data;
}

/// The firmware object of a profile.
inline nlohmann::json profileFirmware(const std::string& profile) {
    return nlohmann::json::parse(emulator::DeviceProfile::load(profile).firmwareJson);
}

/// The camera entry of `socket` in a calibration's JSON form ([socket, camera] pairs).
inline nlohmann::json& cameraOf(nlohmann::json& calibration, int socket) {
    for (auto& entry : calibration.at("cameraData")) {
        if (entry.at(0).get<int>() == socket) return entry.at(1);
    }
    throw std::runtime_error("no camera on socket " + std::to_string(socket));
}

inline void linkCamera(nlohmann::json& calibration, int socket, int to) {
    cameraOf(calibration, socket)["extrinsics"]["toCameraSocket"] = to;
}

inline void dropCamera(nlohmann::json& calibration, int socket) {
    auto& cameras = calibration.at("cameraData");
    for (auto it = cameras.begin(); it != cameras.end(); ++it) {
        if (it->at(0).get<int>() == socket) {
            cameras.erase(it);
            return;
        }
    }
}

}  // namespace tavk::test
