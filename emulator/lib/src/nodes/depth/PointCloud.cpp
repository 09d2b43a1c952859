// PointCloud placed on a device: every synced group goes through the library's own per-group
// point-cloud work with the device's running calibration, so host and device placement give the
// same clouds. The node's lines go to the device log.
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <mutex>

#include "nodes/depth/DepthSensors.hpp"
#include "pipeline/node/depth/PointCloudStreams.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::emulator {
namespace {

// Bounds each wait for a group, so that run() gets back to its stopping() check when no input
// comes.
constexpr auto pollPeriod = std::chrono::milliseconds(50);

// Warnings and errors of the per-group work, as device log records.
class DeviceLogSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit DeviceLogSink(std::function<void(LogLevel, const std::string&)> write) : write(std::move(write)) {}

protected:
    // base_sink calls this with its mutex held, so records are written one at a time. The payload
    // is a view with a length and no terminating zero, hence the construction from pointer and
    // size. Everything below err becomes WARN, which fits because the levels set in run() let
    // nothing under warn through.
    void sink_it_(const spdlog::details::log_msg& message) override {
        const std::string text(message.payload.data(), message.payload.size());
        write(message.level >= spdlog::level::err ? LogLevel::ERR : LogLevel::WARN, text);
    }
    void flush_() override {}

private:
    std::function<void(LogLevel, const std::string&)> write;
};

class PointCloudNode : public EmulatedNode {
public:
    PointCloudNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<PointCloudProperties>()) {}

private:
    // Sink, logger, state and processor are locals of this call. The processor is declared after
    // the state and logger it is given, so it is destroyed before them.
    void run() override {
        const auto groups = input("inSync");
        const auto configs = input("inputConfig");
        auto sink = std::make_shared<DeviceLogSink>(
            [this](LogLevel level, const std::string& text) { deviceLog(level, text); });
        sink->set_level(spdlog::level::warn);
        spdlog::logger log("PointCloud", sink);
        log.set_level(spdlog::level::warn);

        node::PointCloud::State state;
        node::PointCloudSurroundings env;
        // A callback and not a value: the calibration is looked up whenever the processor asks, so
        // one set on the firmware in the meantime is found. The string argument is not used.
        env.calibration = [this](const std::string&) {
            const auto eeprom = runningCalibration(context.firmware, context.profile);
            if (!eeprom) throw std::runtime_error("PointCloud: the device holds no calibration");
            return CalibrationHandler(*eeprom);
        };
        node::PointCloudProcessor processor(state, log, properties, properties.initialConfig, std::move(env));
        processor.start();
        std::vector<std::shared_ptr<ImgFrame>> depthFrames;
        // Hands out one queued configuration per call without waiting. The result is null when the
        // queue is empty, and also for a message of another type, which is consumed all the same.
        const auto pending = [&] { return std::dynamic_pointer_cast<PointCloudConfig>(configs->tryPop()); };
        while (!stopping()) {
            const auto group = std::dynamic_pointer_cast<MessageGroup>(groups->pop(pollPeriod));
            if (!group) continue;
            auto cloud = processor.process(*group, pending, depthFrames);
            // A group that yields no cloud is counted and gives no output at all, not even its
            // depth frames.
            if (!cloud) {
                context.runtime.count("PointCloud:dropped");
                continue;
            }
            send("outputPointCloud", cloud);
            // One cloud may come with several depth frames; they follow it one by one, and the
            // loop is skipped when nothing is linked.
            if (hasLinks({"", "passthroughDepth"}))
                for (const auto& frame : depthFrames) send("passthroughDepth", frame);
        }
    }

    const PointCloudProperties properties;
};

}  // namespace

void registerPointCloud() {
    registerEmulatedNode<PointCloudNode>("PointCloud");
}

}  // namespace tavk::emulator
