#pragma once
// The device side of a parser node that stays on the device: it decodes the properties record
// it was sent with the project's records, reports it (in JSON form) to the runtime, and takes
// and releases whatever reaches its inputs. Decoding network outputs is the host's work here.

#include <memory>
#include <string>
#include <vector>

#include "runtime/NodeRegistry.hpp"
#include "runtime/TakeAsArrives.hpp"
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
        std::vector<std::shared_ptr<MessageQueue>> inputs;
        for (const auto& [key, description] : info.ioInfo) {
            if (description.type == NodeIoInfo::Type::MSender || description.type == NodeIoInfo::Type::SSender) continue;
            inputs.push_back(input({description.group, description.name}));
        }
        takeAsArrives(
            inputs, [&] { return stopping(); },
            [&](std::size_t, const std::shared_ptr<ADatatype>& message) {
                context.runtime.recordReceived(info.id, message);
            });
    }

    const Record properties;
};

}  // namespace tavk::emulator
