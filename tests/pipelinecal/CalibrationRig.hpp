#pragma once
// Emulated devices for the calibration set-up tests: the rig profiles (qrnc2-rig-a, -b, -c, whose
// relative poses are known) or any profile with firmware keys replaced, in one pipeline where
// the first `used` devices each run a node and the rest are only connected.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>

#include "multidevice/GraphFixtures.hpp"
#include "tavk/serialization/Json.hpp"
#include "support/EmulatedSession.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"

namespace tavk::test {

struct RigDevice {
    std::string profile;
    nlohmann::json firmware = nlohmann::json::object();
};

struct CalibrationRig {
    explicit CalibrationRig(const std::vector<RigDevice>& devices, std::size_t used) {
        for (const auto& d : devices) sessions.push_back(std::make_unique<ProfileSession>(d.profile, nullptr, 0, d.firmware));
        pipeline = std::make_unique<Pipeline>(sessions.front()->device);
        for (std::size_t i = 0; i < used; ++i) pipeline->add(node::BenchmarkOut::create(sessions[i]->device));
        for (auto& session : sessions) firmware(session).clearCalls();
    }
    /// The rig profiles by letter, all used unless said otherwise.
    static std::vector<RigDevice> rig(const std::string& letters) {
        std::vector<RigDevice> devices;
        for (const char letter : letters) devices.push_back({std::string("qrnc2-rig-") + letter});
        return devices;
    }
    ~CalibrationRig() {
        if (pipeline) pipeline->stop();
        pipeline.reset();
        sessions.clear();
    }

    static emulator::Firmware& firmware(const std::unique_ptr<ProfileSession>& session) {
        return session->emulated->firmware();
    }
    emulator::Firmware& firmware(std::size_t i) { return firmware(sessions.at(i)); }
    std::string id(std::size_t i) const { return sessions.at(i)->device->getDeviceInfo().getDeviceId(); }
    /// The lists the device received, in order (null for an empty optional).
    std::vector<nlohmann::json> received(std::size_t i) {
        std::vector<nlohmann::json> lists;
        for (const auto& call : firmware(i).calls("setMultiDeviceCalibration")) lists.push_back(call.arguments.at(0));
        return lists;
    }
    /// The list the device keeps; "none" when it never took one.
    nlohmann::json kept(std::size_t i) { return firmware(i).settings().value("multiDeviceCalibration", nlohmann::json("none")); }

    std::vector<std::unique_ptr<ProfileSession>> sessions;
    std::unique_ptr<Pipeline> pipeline;
};

/// The edge from `device`'s CAM_A to device a's CAM_A with the rig's true pose: scene poses map
/// the scene into each device's origin camera, and device a's is the identity.
inline MultiDeviceExtrinsics trueRigEdge(const std::string& profile, const std::string& referenceId) {
    const auto firmware = nlohmann::json::parse(emulator::DeviceProfile::load(profile).firmwareJson);
    const auto r = firmware.at("scenePose").at("rvec").get<std::vector<double>>();
    const auto t = firmware.at("scenePose").at("tvec").get<std::vector<double>>();
    cv::Matx33d rotation;
    cv::Rodrigues(cv::Vec3d(r[0], r[1], r[2]), rotation);
    const cv::Matx33d inverse = rotation.t();
    const cv::Vec3d translation = -(inverse * cv::Vec3d(t[0], t[1], t[2]));
    std::vector<std::vector<float>> rows(3, std::vector<float>(3));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rows[i][j] = static_cast<float>(inverse(i, j));
    return graphEdge(emulator::DeviceProfile::load(profile).deviceId, CameraBoardSocket::CAM_A, referenceId,
                     CameraBoardSocket::CAM_A, rows,
                     {static_cast<float>(translation[0]), static_cast<float>(translation[1]),
                      static_cast<float>(translation[2])});
}

inline nlohmann::json asJson(const std::optional<std::vector<MultiDeviceExtrinsics>>& list) {
    return list ? nlohmann::json(*list) : nlohmann::json();
}

}  // namespace tavk::test
