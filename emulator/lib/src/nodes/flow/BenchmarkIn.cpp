// Passes every buffer on "passthrough" and measures its latency against the device clock
// (its device timestamp); after N measured messages the next one closes the batch and a
// BenchmarkReport goes out on "report" first. Reports logged as warnings reach the host's log.
#include <chrono>

#include <fmt/format.h>

#include "pipeline/node/flow/BenchmarkBatch.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/pipeline/datatype/BenchmarkReport.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::emulator {
namespace {

class BenchmarkInNode : public EmulatedNode {
public:
    BenchmarkInNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<BenchmarkInProperties>()) {}

private:
    void run() override {
        const auto in = input("input");
        node::impl::BenchmarkBatch batch(properties.reportEveryNMessages, properties.attachLatencies);
        if (batch.attachRefused())
            deviceLog(LogLevel::WARN, "Number of messages > 1000, latencies not individually attached.");
        while (!stopping()) {
            const auto message = std::dynamic_pointer_cast<Buffer>(in->pop(std::chrono::milliseconds(50)));
            if (!message) continue;
            if (const auto report = batch.add(message->Buffer::getTimestampDevice())) {
                if (properties.logReportsAsWarnings) {
                    deviceLog(LogLevel::WARN, fmt::format("FPS: {}", report->fps));
                    deviceLog(LogLevel::WARN, fmt::format("Messages took {} s", report->timeTotal));
                    deviceLog(LogLevel::WARN, fmt::format("Average latency: {} s", report->averageLatency));
                }
                send("report", report);
            }
            send("passthrough", message);
        }
    }

    const BenchmarkInProperties properties;
};

}  // namespace

void registerBenchmarkIn() {
    registerEmulatedNode<BenchmarkInNode>("BenchmarkIn");
}

}  // namespace tavk::emulator
