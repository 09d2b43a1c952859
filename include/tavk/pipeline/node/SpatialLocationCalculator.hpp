#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorConfig.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"

namespace spdlog {
class logger;
}

namespace tavk {
class ImgFrame;
class ImgDetections;
class SpatialImgDetections;
class SpatialLocationCalculatorData;
}  // namespace tavk

namespace tavk::node {

/// Depth statistics and 3-D positions of the configured regions of a depth frame, and of every
/// incoming 2-D detection. Runs on the device unless asked to run on the host.
class TAVK_API SpatialLocationCalculator
    : public DeviceNodeCRTP<DeviceNode, SpatialLocationCalculator, SpatialLocationCalculatorProperties>,
      public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "SpatialLocationCalculator";

    SpatialLocationCalculator() : SpatialLocationCalculator(std::shared_ptr<Device>()) {}
    /// A calculator for `device` (null: bound when a pipeline adopts it) with the default configuration:
    /// depth kept from 100 to 65535, MEDIAN, step -1, box scale 1.0, no regions.
    explicit SpatialLocationCalculator(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    ~SpatialLocationCalculator() override;

    /// The configuration at start (and the device's); edited before the pipeline starts.
    std::shared_ptr<SpatialLocationCalculatorConfig> initialConfig = std::make_shared<SpatialLocationCalculatorConfig>();

    /// SpatialLocationCalculatorConfig messages; each replaces the configuration from the next frame on.
    /// Non-blocking, up to 4 queued.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::SpatialLocationCalculatorConfig, false}}, false}};
    /// 2-D detections to give 3-D positions, read with each depth frame when linked; blocking, one slot.
    Input inputDetections{*this, {"inputDetections", "", true, 1, {{DatatypeEnum::ImgDetections, false}}, false}};
    /// RAW16 depth frames (millimetres); other frames are skipped with a warning. Non-blocking, up to 4 queued.
    Input inputDepth{*this, {"inputDepth", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// Per depth frame, the statistics and 3-D position of every configured region.
    Output out{*this, {"out", "", {{DatatypeEnum::SpatialLocationCalculatorData, false}}}};
    /// Per depth frame, the detections with their 3-D positions (empty when `inputDetections` is not linked).
    Output outputDetections{*this, {"outputDetections", "", {{DatatypeEnum::SpatialImgDetections, false}}}};
    /// Each depth frame, sent after the results.
    Output passthroughDepth{*this, {"passthroughDepth", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Runs the node in a host thread instead of on the device (default false).
    void setRunOnHost(bool runOnHost) { hostRun = runOnHost; }
    bool runOnHost() const override { return hostRun; }
    void run() override;

protected:
    /// Copies initialConfig into the record first.
    SpatialLocationCalculatorProperties& getProperties() override;

private:
    bool hostRun = false;
    std::shared_ptr<SpatialLocationCalculatorConfig> currentConfig;
};

/// One round of the calculator on a RAW16 depth frame: the configured regions into `data`
/// (stamped as the depth frame) and, with `detections`, their spatial form into `spatial`
/// (stamped as the detections, sharing their mask when the configuration passes it through).
/// Throws std::invalid_argument for a step the frame cannot serve.
TAVK_API void computeSpatialRound(const std::shared_ptr<ImgFrame>& depth, const SpatialLocationCalculatorConfig& config,
                         const ImgDetections* detections, SpatialLocationCalculatorData& data,
                         SpatialImgDetections& spatial, const std::shared_ptr<spdlog::logger>& logger);

}  // namespace tavk::node
