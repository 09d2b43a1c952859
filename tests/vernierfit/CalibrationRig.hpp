#pragma once
// An emulated calibration-rig device (its cameras see the calibration scene through a known rig,
// its reported calibration has the right camera turned) with a pipeline whose left and right
// cameras feed a VernierFit node, and the application's queues on the node's ports.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/CoverageData.hpp"
#include "tavk/pipeline/datatype/VernierFitControl.hpp"
#include "tavk/pipeline/datatype/VernierFitResult.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/VernierFit.hpp"
#include "support/NodeLog.hpp"

namespace tavk::test {

using namespace std::chrono_literals;

struct RigOptions {
    std::pair<std::uint32_t, std::uint32_t> size{640, 400};
    float fps = 4.0f;
    /// Extra keys of the profile's firmware object (scene markers, for instance).
    nlohmann::json firmware = nlohmann::json::object();
    std::optional<WorldConstraints> constraints{};
    bool connectRight = true;
    /// A second VernierFit node fed by the same cameras.
    bool secondNode = false;
};

struct CalibrationRig {
    explicit CalibrationRig(RigOptions options = {}) {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions deviceOptions;
        deviceOptions.profile = emulator::DeviceProfile::load("qrnc2-calibration");
        auto firmware = nlohmann::json::parse(deviceOptions.profile.firmwareJson);
        firmware.update(options.firmware);
        deviceOptions.profile.firmwareJson = firmware.dump();
        emulated = std::make_unique<emulator::EmulatedDevice>(deviceOptions);
        device = std::make_shared<Device>(DeviceInfo(emulated->address()));
        pipeline = std::make_unique<Pipeline>(device);

        vernierFit = std::make_shared<testsupport::Logged<node::VernierFit>>(device);
        vernierFit->buildInternal();
        pipeline->add(vernierFit);
        if (options.constraints) vernierFit->setWorldConstraints(*options.constraints);
        if (options.secondNode) {
            second = std::make_shared<testsupport::Logged<node::VernierFit>>(device);
            second->buildInternal();
            pipeline->add(second);
            secondControl = second->inputControl.createInputQueue();
            secondCoverage = second->coverageResult.createOutputQueue(8, false);
        }
        auto* left = pipeline->create<node::Camera>()->build(CameraBoardSocket::CAM_B)->requestOutput(
            options.size, ImgFrame::Type::GRAY8, ImgResizeMode::STRETCH, options.fps);
        left->link(vernierFit->left);
        if (second) left->link(second->left);
        if (options.connectRight) {
            auto* right = pipeline->create<node::Camera>()->build(CameraBoardSocket::CAM_C)->requestOutput(
                options.size, ImgFrame::Type::GRAY8, ImgResizeMode::STRETCH, options.fps);
            right->link(vernierFit->right);
            if (second) right->link(second->right);
        }
        control = vernierFit->inputControl.createInputQueue();
        results = vernierFit->calibrationOutput.createOutputQueue(32, false);
        coverage = vernierFit->coverageResult.createOutputQueue(32, false);
        metrics = vernierFit->metricsOutput.createOutputQueue(8, false);
        quality = vernierFit->qualityOutput.createOutputQueue(8, false);
    }
    ~CalibrationRig() {
        if (pipeline) pipeline->stop();
        pipeline.reset();
        // The nodes hold the device: a pipeline that never started leaves it open until the last
        // of them goes, and that must be before the emulated device, or the close finds the link
        // gone and waits for a crash dump.
        secondCoverage.reset();
        secondControl.reset();
        second.reset();
        quality.reset();
        metrics.reset();
        coverage.reset();
        results.reset();
        control.reset();
        vernierFit.reset();
        device.reset();
        emulated.reset();
    }

    void send(VernierFitControl::Command command) {
        control->send(std::make_shared<VernierFitControl>(std::move(command)));
    }

    template <class T>
    static std::shared_ptr<T> next(MessageQueue& queue, std::chrono::milliseconds timeout = 120s) {
        bool timedOut = false;
        auto message = queue.get<T>(timeout, timedOut);
        EXPECT_FALSE(timedOut) << "no message within " << timeout.count() << " ms";
        return message;
    }
    std::shared_ptr<VernierFitResult> nextResult(std::chrono::milliseconds timeout = 180s) {
        return next<VernierFitResult>(*results, timeout);
    }
    std::shared_ptr<CoverageData> nextCoverage(std::chrono::milliseconds timeout = 120s) {
        return next<CoverageData>(*coverage, timeout);
    }

    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<Device> device;
    std::unique_ptr<Pipeline> pipeline;
    std::shared_ptr<testsupport::Logged<node::VernierFit>> vernierFit;
    std::shared_ptr<InputQueue> control;
    std::shared_ptr<MessageQueue> results;
    std::shared_ptr<MessageQueue> coverage;
    std::shared_ptr<MessageQueue> metrics;
    std::shared_ptr<MessageQueue> quality;
    std::shared_ptr<testsupport::Logged<node::VernierFit>> second;
    std::shared_ptr<InputQueue> secondControl;
    std::shared_ptr<MessageQueue> secondCoverage;
};

}  // namespace tavk::test
