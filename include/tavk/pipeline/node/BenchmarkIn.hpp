#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

/// Message sink that passes messages on and reports throughput and latency every N messages.
class TAVK_API BenchmarkIn : public DeviceNodeCRTP<DeviceNode, BenchmarkIn, BenchmarkInProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "BenchmarkIn";

    BenchmarkIn() : BenchmarkIn(std::shared_ptr<Device>()) {}

    Input input{*this, {"input", "", false, 4, {{DatatypeEnum::Buffer, true}}, false}};
    Output passthrough{*this, {"passthrough", "", {{DatatypeEnum::Buffer, true}}}};
    Output report{*this, {"report", "", {{DatatypeEnum::BenchmarkReport, false}}}};

    void sendReportEveryNMessages(std::uint32_t count) { properties.reportEveryNMessages = count; }
    void measureIndividualLatencies(bool attach) { properties.attachLatencies = attach; }
    void logReportsAsWarnings(bool asWarnings) { properties.logReportsAsWarnings = asWarnings; }
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }
    /// Passes every message on; after each N measured messages the next one closes the batch
    /// and a report goes out first.
    void run() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, BenchmarkIn, BenchmarkInProperties>;
    explicit BenchmarkIn(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

private:
    bool hostRun = false;
};

}  // namespace tavk::node
