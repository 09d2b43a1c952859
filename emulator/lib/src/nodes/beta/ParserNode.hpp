#pragma once
// The device side of a parser node that stays on the device: it decodes the properties record
// it was sent with the project's records, reports it (in JSON form) to the runtime, and takes
// and releases whatever reaches its inputs. Decoding network outputs is the host's work here.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "runtime/NodeRegistry.hpp"
#include "runtime/QueueSignal.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"

namespace tavk::emulator {

template <class Record>
class EmulatedParserNode : public EmulatedNode {
public:
    EmulatedParserNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<Record>()) {
        reportProperties(properties);
    }

private:
    void run() override {
        // Waits for a message rather than sleeping after an empty look: a sender blocked on a
        // full input would wait out each sleep.
        const auto arrived = std::make_shared<QueueSignal>();
        std::vector<std::shared_ptr<MessageQueue>> inputs;
        for (const auto& [key, description] : info.ioInfo) {
            if (description.type == NodeIoInfo::Type::MSender || description.type == NodeIoInfo::Type::SSender) continue;
            inputs.push_back(input({description.group, description.name}));
            inputs.back()->signalTo(arrived);
        }
        while (!stopping()) {
            const auto seen = arrived->count();
            for (const auto& queue : inputs) {
                if (const auto message = queue->tryPop()) context.runtime.recordReceived(info.id, message);
            }
            arrived->waitPast(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        }
    }

    const Record properties;
};

}  // namespace tavk::emulator
