#pragma once

#include "utility/InternalApi.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node::internal {

/// Collects the pipeline events of the nodes linked to "inputs" and answers each
/// configuration on "request" with a PipelineState on "out", once or every repeat interval;
/// with trace output on, the first repeating configuration starts periodic states on
/// "outTrace" instead. Runs on the host or, described by its properties, on a device.
class TAVK_INTERNAL_API PipelineEventAggregation
    : public DeviceNodeCRTP<DeviceNode, PipelineEventAggregation, PipelineEventAggregationProperties, 1>,
      public HostRunnable {
public:
    static constexpr const char* NAME = "PipelineEventAggregation";

    PipelineEventAggregation() : PipelineEventAggregation(std::shared_ptr<Device>()) {}
    ~PipelineEventAggregation() override;

    /// One input per observed node; a node that emits events never waits for the aggregation.
    InputMap inputs{*this, "inputs", {"", "", false, 32, {{DatatypeEnum::PipelineEvent, false}}, false}};
    Input request{*this, {"request", "", true, 3, {{DatatypeEnum::PipelineEventAggregationConfig, false}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::PipelineState, false}}}};
    Output outTrace{*this, {"outTrace", "", {{DatatypeEnum::PipelineState, false}}}};

    PipelineEventAggregation& setTraceOutput(bool enable) {
        properties.traceOutput = enable;
        return *this;
    }
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }
    void run() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, PipelineEventAggregation, PipelineEventAggregationProperties, 1>;
    explicit PipelineEventAggregation(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

private:
    /// Logs a failure of a helper thread and stops the pipeline with it.
    void failPipeline(std::exception_ptr failure);

    bool hostRun = false;
};

}  // namespace tavk::node::internal
