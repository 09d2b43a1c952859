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

    /// The messages to measure (any Buffer kind); non-blocking, up to 4 queued.
    Input input{*this, {"input", "", false, 4, {{DatatypeEnum::Buffer, true}}, false}};
    /// Every received message, unchanged, after the report it closed (if any).
    Output passthrough{*this, {"passthrough", "", {{DatatypeEnum::Buffer, true}}}};
    /// One BenchmarkReport per batch: frame rate, batch time and average latency in seconds.
    Output report{*this, {"report", "", {{DatatypeEnum::BenchmarkReport, false}}}};

    /// Messages measured per report (default 50); the message after the N-th closes the batch and is not measured.
    void sendReportEveryNMessages(std::uint32_t count) { properties.reportEveryNMessages = count; }
    /// Puts every measured latency (seconds) into the report (default false); ignored with a warning when a
    /// batch holds more than 1000 messages.
    void measureIndividualLatencies(bool attach) { properties.attachLatencies = attach; }
    /// Logs each report's frame rate, time and latency at warning level (default true) instead of trace level.
    void logReportsAsWarnings(bool asWarnings) { properties.logReportsAsWarnings = asWarnings; }
    /// Runs the node in a host thread instead of on the device (default false). On the host, latency is
    /// measured from each message's host timestamp, on the device from its device timestamp.
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }
    /// Passes every message on; after each N measured messages the next one closes the batch
    /// and a report goes out first.
    void run() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, BenchmarkIn, BenchmarkInProperties>;
    /// For DeviceNodeCRTP::create: the node for `device` (null: bound when a pipeline adopts it), with the
    /// defaults above.
    explicit BenchmarkIn(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

private:
    bool hostRun = false;
};

}  // namespace tavk::node
