/*
 * Runs the calibration node on synthetic frames and explicit calibrations in place of hardware. A
 * test registers cameras with NodeBench::camera, gives their devices calibrations, calls start and
 * then sends commands and frame groups. A frame goes from a feed's queue through its FrameRelay
 * into the node, and the outcome comes back through nextResult. Cameras have to be registered
 * before start, because the built node refuses them, and the control and result queues do not
 * exist until start has run. InspectedCalibration lets tests read the node's state and count its
 * log lines.
 */
#pragma once
// A MultiDeviceCalibration node in a host-only pipeline, fed by relay nodes that stand in for
// cameras of named devices, with explicit device calibrations and the application's queues.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/multidevice/MultiDeviceCalibrationImpl.hpp"
#include "support/NodeLog.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/beta/MultiDeviceCalibrationMessages.hpp"
#include "tavk/pipeline/node/beta/MultiDeviceCalibration.hpp"

namespace tavk::test {

using namespace std::chrono_literals;
using beta::MultiDeviceCalibrationControl;
using beta::MultiDeviceCalibrationResult;
using Command = MultiDeviceCalibrationControl::Command;

/// Passes every message of its input on; plays a camera of some device.
class FrameRelay : public NodeCRTP<node::ThreadedHostNode, FrameRelay> {
public:
    static constexpr const char* NAME = "FrameRelay";
    Input in{*this, {"in", "", true, 8, {{DatatypeEnum::Buffer, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, false}}}};
    void run() override {
        while (mainLoop()) out.send(in.get());
    }
};

/// The node with its state open to the test and its log lines (trace and up) in `sink`.
class InspectedCalibration : public beta::node::MultiDeviceCalibration {
public:
    // Existing sinks are first held at the logger's present level, so lowering the logger to trace
    // feeds `sink` without flooding the other outputs. `sink` already exists here, because default
    // member initialisers run before the constructor body.
    InspectedCalibration() {
        auto& logger = *getLogger();
        for (const auto& other : logger.sinks()) other->set_level(logger.level());
        logger.sinks().push_back(sink);
        logger.set_level(spdlog::level::trace);
    }
    using MultiDeviceCalibration::getImpl;

    std::size_t count(const std::string& piece) const {
        getLogger()->flush();
        return sink->count(piece);
    }
    /// Waits (generously) until `piece` was logged in `n` lines.
    bool waitFor(const std::string& piece, std::size_t n = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // `n` is the total logged so far, not the number of new lines, so waiting for a repeat
        // means passing a higher number.
        while (count(piece) < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    std::shared_ptr<testsupport::LineSink> sink = std::make_shared<testsupport::LineSink>();
};

/// A calibration whose CAM_A is the origin and CAM_B sits 7.5 cm to its left.
inline CalibrationHandler stereoCalibration() {
    CalibrationHandler calibration;
    // syntheticFrame puts the same matrix and 320x200 size on its frames, so calibration and
    // frames agree.
    const std::vector<std::vector<float>> k{{400, 0, 160}, {0, 400, 100}, {0, 0, 1}};
    calibration.setCameraIntrinsics(CameraBoardSocket::CAM_A, k, 320, 200);
    calibration.setCameraIntrinsics(CameraBoardSocket::CAM_B, k, 320, 200);
    calibration.setCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_A, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                    {-7.5f, 0, 0});
    return calibration;
}

/// A frame of `type` stamped `sequence` ticks of 100 ms; pixels from `seed` unless metadata only.
inline std::shared_ptr<ImgFrame> syntheticFrame(std::int64_t sequence, ImgFrame::Type type = ImgFrame::Type::GRAY8,
                                                bool metadataOnly = false, std::uint32_t seed = 1) {
    auto frame = std::make_shared<ImgFrame>();
    const std::uint32_t width = 320;
    const std::uint32_t height = 200;
    // Types other than RAW16 get one byte per pixel: 64000 bytes for 320x200, against 128000 bytes
    // and a stride of 640 for RAW16.
    const std::uint32_t bytesPerPixel = type == ImgFrame::Type::RAW16 ? 2 : 1;
    frame->setType(type);
    frame->setSize(width, height);
    frame->setStride(width * bytesPerPixel);
    frame->transformation = ImgTransformation(width, height);
    frame->transformation.setIntrinsicMatrix({{{400, 0, 160}, {0, 400, 100}, {0, 0, 1}}});
    // Equal sequence numbers give equal stamps, so the frames of one group match in time: sequence
    // 3 is stamped 1000.3 s.
    const auto at = std::chrono::steady_clock::time_point(std::chrono::seconds(1000) + sequence * 100ms);
    frame->setTimestamp(at);
    frame->setTimestampDevice(at);
    frame->setSequenceNum(sequence);
    if (!metadataOnly) {
        std::vector<std::uint8_t> pixels(width * height * bytesPerPixel);
        // A linear congruential generator in wrapping unsigned arithmetic: the same seed and
        // sequence repeat the same pixels. The top byte is used because the low bits of such a
        // generator repeat quickly.
        std::uint32_t state = seed * 2654435761u + static_cast<std::uint32_t>(sequence);
        for (auto& p : pixels) {
            state = state * 1664525u + 1013904223u;
            p = static_cast<std::uint8_t>(state >> 24);
        }
        frame->setData(std::move(pixels));
    }
    return frame;
}

struct CameraFeed {
    std::string deviceId;
    CameraBoardSocket socket;
    std::shared_ptr<FrameRelay> relay;
    std::shared_ptr<InputQueue> queue;
};

struct NodeBench {
    Pipeline pipeline;
    std::shared_ptr<InspectedCalibration> node = std::make_shared<InspectedCalibration>();
    std::vector<CameraFeed> feeds;
    std::shared_ptr<InputQueue> control;
    std::shared_ptr<MessageQueue> results;

    NodeBench() {
        node->buildInternal();
        pipeline.add(node);
    }
    // Runs before the members are destroyed, so the pipeline is stopped while the bench still
    // holds its nodes and queues.
    ~NodeBench() { pipeline.stop(); }

    CameraFeed& camera(const std::string& deviceId, CameraBoardSocket socket) {
        auto relay = pipeline.create<FrameRelay>();
        node->addCamera(deviceId, socket, relay->out);
        feeds.push_back({deviceId, socket, relay, relay->in.createInputQueue(8, true)});
        // The reference points into `feeds`, so the next call of camera may invalidate it.
        return feeds.back();
    }
    void calibrateAll() {
        for (const auto& feed : feeds) node->setDeviceCalibration(feed.deviceId, stereoCalibration());
    }
    void start() {
        control = node->inputControl.createInputQueue();
        results = node->calibrationOutput.createOutputQueue(8, false);
        pipeline.start();
    }
    void send(Command command) { control->send(std::make_shared<MultiDeviceCalibrationControl>(command)); }
    /// One frame per camera, all stamped `sequence`; `change` may replace any of them.
    void sendGroup(std::int64_t sequence, ImgFrame::Type type = ImgFrame::Type::GRAY8, int metadataOnlyFeed = -1) {
        // The default -1 matches no feed, so all frames have pixels; 1 sends the second camera's
        // frame without them. Seeds of i + 1 give the cameras different images.
        for (std::size_t i = 0; i < feeds.size(); ++i)
            feeds[i].queue->send(syntheticFrame(sequence, type, static_cast<int>(i) == metadataOnlyFeed,
                                                static_cast<std::uint32_t>(i + 1)));
    }
    std::shared_ptr<MultiDeviceCalibrationResult> nextResult(std::chrono::milliseconds timeout = 60s) {
        bool timedOut = false;
        auto result = results->get<MultiDeviceCalibrationResult>(timeout, timedOut);
        // ASSERT macros cannot be used in a function that returns a value, so a timeout is
        // recorded here and the caller has to check the pointer.
        EXPECT_FALSE(timedOut) << "no result within " << timeout.count() << " ms";
        return result;
    }
    beta::node::MultiDeviceCalibration::Impl::State state() const { return node->getImpl().state.load(); }
};

}  // namespace tavk::test
