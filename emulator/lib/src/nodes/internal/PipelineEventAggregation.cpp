// The device-side event aggregation. It keeps the statistics of the device nodes linked to its
// "inputs" with the library's own aggregation and answers each configuration on "request" with
// a PipelineState on "out" whose configSequenceNum is the request's sequenceNum; a repeating
// configuration gets further states when statistics were recomputed, and with trace output on
// the first repeating one starts states on "outTrace" instead.
//
// Emulated nodes report no events of their own, so at start every observed node is given a
// fixed history with known durations (see seedHistory): main loop 10000 us, "getInputs"
// 1000 us, "sendOutputs" 3000 us and output "out" 2000 us. Events that do arrive on "inputs"
// are taken in as well.
//
// Fault switches, read from the firmware setting "eventAggregationFault" at every answer:
//   {"staleAnswer": true}     each answer is preceded by one for the previous request number
//   {"noAnswer": true}        configurations are never answered on "out"
//   {"duplicateNodeId": N}    every answer also carries a (default) state for node N
#include <chrono>
#include <optional>
#include <vector>

#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "pipeline/node/internal/PipelineEventHandler.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::emulator {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using node::internal::PipelineEventHandler;

PipelineEvent event(std::int64_t nodeId, PipelineEvent::Type type, PipelineEvent::Interval interval,
                    const std::string& source, std::int64_t sequence, Clock::time_point time) {
    PipelineEvent e;
    e.nodeId = nodeId;
    e.type = type;
    e.interval = interval;
    e.source = source;
    e.sequenceNum = sequence;
    e.setTimestamp(time);
    e.setTimestampDevice(time);
    return e;
}

/// The history every observed node starts with: 11 main-loop pings 10 ms apart and five
/// input blocks, output blocks and sends on "out" of fixed lengths.
void seedHistory(PipelineEventHandler& handler, std::int64_t nodeId, Clock::time_point base) {
    using T = PipelineEvent::Type;
    using I = PipelineEvent::Interval;
    for (int i = 0; i <= 10; ++i) handler.processEvent(event(nodeId, T::LOOP, I::NONE, "_mainLoop", i + 1, base + milliseconds(10 * i)));
    for (int j = 0; j < 5; ++j) {
        const auto t = base + milliseconds(20 * j);
        handler.processEvent(event(nodeId, T::INPUT_BLOCK, I::START, "getInputs", 2 * j + 1, t));
        handler.processEvent(event(nodeId, T::INPUT_BLOCK, I::END, "getInputs", 2 * j + 1, t + milliseconds(1)));
        handler.processEvent(event(nodeId, T::OUTPUT_BLOCK, I::START, "sendOutputs", 2 * j + 2, t + milliseconds(1)));
        handler.processEvent(event(nodeId, T::OUTPUT, I::START, "out", j + 1, t + milliseconds(2)));
        handler.processEvent(event(nodeId, T::OUTPUT, I::END, "out", j + 1, t + milliseconds(4)));
        handler.processEvent(event(nodeId, T::OUTPUT_BLOCK, I::END, "sendOutputs", 2 * j + 2, t + milliseconds(4)));
    }
}

class PipelineEventAggregationNode : public EmulatedNode {
public:
    PipelineEventAggregationNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<PipelineEventAggregationProperties>()) {}

    void build() override {
        if (properties.aggregationWindowSize == 0 || properties.eventWaitWindow == 0) {
            throw std::runtime_error("PipelineEventAggregation: aggregationWindowSize and eventWaitWindow must be at least 1");
        }
    }

private:
    void run() override {
        PipelineEventHandler handler({}, properties.aggregationWindowSize, properties.statsUpdateIntervalMs,
                                     properties.eventWaitWindow, nullptr);
        std::vector<std::shared_ptr<MessageQueue>> events;
        const auto base = Clock::now() - milliseconds(200);
        if (const auto schema = context.runtime.schema()) {
            for (const auto& link : schema->connections) {
                if (link.node2Id != id() || link.node2InputGroup != "inputs") continue;
                seedHistory(handler, link.node1Id, base);
                events.push_back(input({link.node2InputGroup, link.node2Input}));
            }
        }
        handler.updateStats();
        const auto requests = input("request");

        std::optional<PipelineEventAggregationConfig> current;
        std::optional<PipelineEventAggregationConfig> trace;
        std::uint32_t counter = 0;
        std::uint32_t traceCounter = 0;
        Clock::time_point lastSent{};
        Clock::time_point nextTrace{};
        while (!stopping()) {
            for (const auto& queue : events) {
                while (const auto message = queue->tryPop()) {
                    if (const auto e = std::dynamic_pointer_cast<PipelineEvent>(message)) handler.processEvent(*e);
                }
            }
            handler.updateStats();
            const auto arrived = std::dynamic_pointer_cast<PipelineEventAggregationConfig>(requests->pop(milliseconds(20)));
            if (stopping()) break;
            if (arrived) current = *arrived;
            const auto now = Clock::now();
            if (properties.traceOutput && !trace && arrived && current->repeatIntervalSeconds) {
                trace = current;
                nextTrace = now;
                current.reset();
            }
            if (trace && now >= nextTrace) {
                auto [state, updated] = node::internal::makeOutputState(handler, trace, traceCounter++, false, false);
                (void)updated;
                send("outTrace", state);
                nextTrace += std::chrono::seconds(*trace->repeatIntervalSeconds);
            }
            if (!current) continue;
            const bool periodic = current->repeatIntervalSeconds &&
                                  now - lastSent >= std::chrono::seconds(*current->repeatIntervalSeconds);
            if (!arrived && !periodic) continue;
            bool includeEvents = false;
            for (const auto& node : current->nodes) includeEvents = includeEvents || node.events;
            auto [state, updated] = node::internal::makeOutputState(handler, current, counter++, includeEvents, true);
            if (!arrived && !updated) continue;
            answer(state);
            lastSent = now;
        }
    }

    void answer(const std::shared_ptr<PipelineState>& state) {
        const auto fault = context.firmware.settings().value("eventAggregationFault", nlohmann::json::object());
        if (fault.value("noAnswer", false)) return;
        if (fault.value("staleAnswer", false)) {
            auto stale = std::make_shared<PipelineState>(*state);
            stale->configSequenceNum = state->configSequenceNum - 1;
            send("out", stale);
        }
        if (fault.contains("duplicateNodeId")) state->nodeStates[fault.at("duplicateNodeId").get<std::int64_t>()];
        send("out", state);
    }

    const PipelineEventAggregationProperties properties;
};

}  // namespace

void registerPipelineEventAggregation() {
    registerEmulatedNode<PipelineEventAggregationNode>("PipelineEventAggregation");
}

}  // namespace tavk::emulator
