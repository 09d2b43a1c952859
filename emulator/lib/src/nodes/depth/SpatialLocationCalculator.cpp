// The spatial location calculator placed on the device: the library's round on the emulated
// depth, with the configuration of its properties until a runtime one arrives. A received
// configuration the depth cannot serve is logged and the previous one kept.
#include <chrono>

#include "nodes/DeviceLogger.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorData.hpp"
#include "tavk/pipeline/node/SpatialLocationCalculator.hpp"

namespace tavk::emulator {
namespace {

// Runs one calculation per depth frame. The depth input sets the pace: configurations are picked
// up when a frame arrives, and detections, if linked, are waited for after it.
class SpatialLocationCalculatorNode : public EmulatedNode {
public:
    SpatialLocationCalculatorNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<SpatialLocationCalculatorProperties>()) {}

private:
    void run() override {
        const auto depthInput = input("inputDepth");
        const auto detectionsInput = input("inputDetections");
        const bool detectionsLinked = hasInput({"", "inputDetections"});
        const auto configs = input("inputConfig");
        const auto logger = quietLogger("SpatialLocationCalculator");
        auto config = std::make_shared<SpatialLocationCalculatorConfig>(properties.roiConfig);
        while (!stopping()) {
            const auto depth = std::dynamic_pointer_cast<ImgFrame>(depthInput->pop(std::chrono::milliseconds(50)));
            if (!depth) continue;
            // Holds the configuration in force before this round's updates, and stays null when
            // none came. With A in force and B and C queued, config ends as C and previous as A: B
            // is not tried, and a rejected C leads back to A.
            std::shared_ptr<SpatialLocationCalculatorConfig> previous;
            while (const auto next = configs->tryPop()) {
                if (auto received = std::dynamic_pointer_cast<SpatialLocationCalculatorConfig>(next)) {
                    if (!previous) previous = config;
                    config = received;
                }
            }
            // Tested before the wait for detections, so a refused frame does not use up a
            // detections message.
            if (depth->getType() != ImgFrame::Type::RAW16) {
                deviceLog(LogLevel::WARN, "Depth image must be RAW16");
                continue;
            }
            std::shared_ptr<ImgDetections> detections;
            // Depth and detections are paired by arrival, with no comparison of sequence numbers.
            // The frame waits as long as it takes, in steps of 50 ms so that a stop is noticed;
            // messages of other types are dropped.
            while (detectionsLinked && !detections && !stopping())
                detections = std::dynamic_pointer_cast<ImgDetections>(detectionsInput->pop(std::chrono::milliseconds(50)));
            // Reached without detections only when the node is stopping.
            if (detectionsLinked && !detections) break;
            // New objects for each round, as those of earlier rounds have been sent on by shared
            // pointer.
            auto data = std::make_shared<SpatialLocationCalculatorData>();
            auto spatial = std::make_shared<SpatialImgDetections>();
            try {
                try {
                    // The detections pointer is null when that input is not linked.
                    node::computeSpatialRound(depth, *config, detections.get(), *data, *spatial, logger);
                } catch (const std::invalid_argument& e) {
                    // std::invalid_argument is taken as a rejected configuration. Without an
                    // earlier one to return to, it goes on to the outer handler, which logs it and
                    // skips the frame.
                    if (!previous) throw;
                    deviceLog(LogLevel::ERR,
                                std::string("Configuration rejected, keeping the previous one: ") + e.what());
                    config = previous;
                    // The failed attempt may have filled part of the outputs, so the retry starts
                    // with empty ones. If it throws too, the outer handler takes over with the
                    // previous configuration already restored.
                    data = std::make_shared<SpatialLocationCalculatorData>();
                    spatial = std::make_shared<SpatialImgDetections>();
                    node::computeSpatialRound(depth, *config, detections.get(), *data, *spatial, logger);
                }
            } catch (const std::exception& e) {
                deviceLog(LogLevel::ERR, std::string("Spatial calculation failed: ") + e.what());
                continue;
            }
            // Counts completed rounds: refused frames and failed calculations have left through
            // continue before this point.
            context.runtime.count("SpatialLocationCalculator:rounds");
            send("outputDetections", spatial);
            send("out", data);
            send("passthroughDepth", depth);
        }
    }

    const SpatialLocationCalculatorProperties properties;
};

}  // namespace

void registerSpatialLocationCalculator() {
    registerEmulatedNode<SpatialLocationCalculatorNode>("SpatialLocationCalculator");
}

}  // namespace tavk::emulator
