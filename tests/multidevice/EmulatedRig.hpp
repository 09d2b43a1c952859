#pragma once
// Emulated rigs of two or three calibration devices (profiles qrnc2-rig-a, -b, -c), each on its
// own loopback address and looking at one shared scene from a known place, with a pipeline whose
// stereo cameras feed a MultiDeviceCalibration node, and the true extrinsics of every device
// towards the rig's reference device.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "multidevice/NodeFixtures.hpp"
#include "support/SanitizerSlowdown.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/beta/MultiDeviceCalibrationMessages.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/beta/MultiDeviceCalibration.hpp"

namespace tavk::test {

using namespace std::chrono_literals;

struct RigMember {
    std::string deviceId;
    /// Scene (device a's origin camera) coordinates into this device's origin camera (CAM_A).
    cv::Matx44d scenePose = cv::Matx44d::eye();
    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<Device> device;
};

struct EmulatedRig {
    explicit EmulatedRig(const std::vector<std::string>& names, std::size_t sampleCount = 6) {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        for (const auto& name : names) {
            RigMember member;
            emulator::DeviceOptions options;
            options.profile = emulator::DeviceProfile::load("qrnc2-rig-" + name);
            const auto firmware = nlohmann::json::parse(options.profile.firmwareJson);
            const auto r = firmware.at("scenePose").at("rvec").get<std::vector<double>>();
            const auto t = firmware.at("scenePose").at("tvec").get<std::vector<double>>();
            cv::Matx33d rotation;
            cv::Rodrigues(cv::Vec3d(r.at(0), r.at(1), r.at(2)), rotation);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) member.scenePose(i, j) = rotation(i, j);
                member.scenePose(i, 3) = t.at(i);
            }
            member.deviceId = options.profile.deviceId;
            member.emulated = std::make_unique<emulator::EmulatedDevice>(options);
            member.device = std::make_shared<Device>(DeviceInfo(member.emulated->address()));
            members.push_back(std::move(member));
        }
        pipeline = std::make_unique<Pipeline>(members.front().device);
        for (std::size_t i = 1; i < members.size(); ++i) pipeline->addDevice(members[i].device);

        node = std::make_shared<InspectedCalibration>();
        node->buildInternal();
        pipeline->add(node);
        node->setSampleCount(sampleCount);
        for (auto& member : members) {
            for (const auto socket : {CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C}) {
                auto camera = node::Camera::create(member.device);
                camera->build(socket);
                pipeline->add(camera);
                auto* output = camera->requestOutput({640, 400}, ImgFrame::Type::GRAY8, ImgResizeMode::STRETCH, 4.0f);
                node->addCamera(*output);
            }
            node->setStereoPair(member.deviceId, CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C);
        }
        control = node->inputControl.createInputQueue();
        results = node->calibrationOutput.createOutputQueue(4, false);
    }
    ~EmulatedRig() {
        if (pipeline) pipeline->stop();
        pipeline.reset();
        for (auto& member : members) member.device.reset();
        members.clear();
    }

    void send(beta::MultiDeviceCalibrationControl::Command command) {
        control->send(std::make_shared<beta::MultiDeviceCalibrationControl>(command));
    }
    /// A rig renders, streams and solves six cameras' frames: a sanitizer build does all of it
    /// several times slower, and the cases of a whole run share the cores.
    std::shared_ptr<beta::MultiDeviceCalibrationResult> nextResult(
        std::chrono::milliseconds timeout = 240s * testsupport::sanitizerSlowdown) {
        bool timedOut = false;
        auto result = results->get<beta::MultiDeviceCalibrationResult>(timeout, timedOut);
        EXPECT_FALSE(timedOut) << "no result within " << timeout.count() << " ms";
        return result;
    }
    /// The true transform from `member`'s origin camera into the reference's (the smallest id).
    cv::Matx44d trueEdge(const RigMember& member) const {
        const RigMember* reference = &members.front();
        for (const auto& m : members)
            if (m.deviceId < reference->deviceId) reference = &m;
        return reference->scenePose * member.scenePose.inv();
    }

    std::vector<RigMember> members;
    std::unique_ptr<Pipeline> pipeline;
    std::shared_ptr<InspectedCalibration> node;
    std::shared_ptr<InputQueue> control;
    std::shared_ptr<MessageQueue> results;
};

}  // namespace tavk::test
