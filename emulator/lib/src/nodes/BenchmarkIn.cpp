// Passes every buffer on "passthrough" and measures its latency against the device clock
// (its device timestamp); after N measured messages the next one closes the batch and a
// BenchmarkReport goes out on "report" first. Reports logged as warnings reach the host's log.
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "nodes/NodeLog.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/pipeline/datatype/BenchmarkReport.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::emulator {
namespace {

using Clock = std::chrono::steady_clock;

class BenchmarkInNode : public EmulatedNode {
public:
    BenchmarkInNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<BenchmarkInProperties>()) {}

private:
    void run() override {
        const auto in = input("input");
        const std::uint32_t batch = properties.reportEveryNMessages;
        bool collect = properties.attachLatencies;
        if (collect && batch > 1000) {
            logFromNode(context, *this, LogLevel::WARN, "Number of messages > 1000, latencies not individually attached.");
            collect = false;
        }
        std::vector<float> latencies;
        std::uint32_t measured = 0;
        float latencySum = 0.0f;
        Clock::time_point batchStart;
        while (!stopping()) {
            const auto message = std::dynamic_pointer_cast<Buffer>(in->pop(std::chrono::milliseconds(50)));
            if (!message) continue;
            if (measured == 0) {
                batchStart = Clock::now();
                latencies.clear();
                latencySum = 0.0f;
            }
            if (measured < batch) {
                const auto latency = std::chrono::duration<double>(Clock::now().time_since_epoch() -
                                                                   message->Buffer::getTimestampDevice().time_since_epoch());
                if (collect) latencies.push_back(static_cast<float>(latency.count()));
                latencySum += static_cast<float>(latency.count());
                ++measured;
            } else {
                auto report = std::make_shared<BenchmarkReport>();
                report->numMessagesReceived = static_cast<float>(batch);
                report->timeTotal = static_cast<float>(std::chrono::duration<double>(Clock::now() - batchStart).count());
                report->fps = static_cast<float>(batch) / report->timeTotal;
                report->averageLatency = latencySum / static_cast<float>(batch);
                report->latencies = latencies;
                if (properties.logReportsAsWarnings) {
                    logFromNode(context, *this, LogLevel::WARN, fmt::format("FPS: {}", report->fps));
                    logFromNode(context, *this, LogLevel::WARN, fmt::format("Messages took {} s", report->timeTotal));
                    logFromNode(context, *this, LogLevel::WARN,
                                fmt::format("Average latency: {} s", report->averageLatency));
                }
                send("report", report);
                measured = 0;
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
