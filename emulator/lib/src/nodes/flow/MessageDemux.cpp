// Sends each member of a message group on the output of the member's name; an output whose
// member is missing is logged to the host and the other members still go out.
#include <chrono>

#include <fmt/format.h>

#include "runtime/NodeRegistry.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"

namespace tavk::emulator {
namespace {

class MessageDemuxNode : public EmulatedNode {
public:
    using EmulatedNode::EmulatedNode;

private:
    void run() override {
        const auto in = input("input");
        std::vector<PortKey> targets;
        for (const auto& port : linkedOutputs())
            if (port.first == "outputs") targets.push_back(port);
        while (!stopping()) {
            const auto message = in->pop(std::chrono::milliseconds(50));
            if (!message) continue;
            const auto group = std::dynamic_pointer_cast<MessageGroup>(message);
            if (!group) {
                deviceLog(LogLevel::ERR, "Received message is not a message group - skipping");
                continue;
            }
            for (const auto& port : targets) {
                const auto member = group->group.find(port.second);
                if (member == group->group.end()) {
                    deviceLog(LogLevel::ERR,
                              fmt::format("Message group does not contain message with name: {}", port.second));
                    continue;
                }
                send(port, member->second);
            }
        }
    }
};

}  // namespace

void registerMessageDemux() {
    registerEmulatedNode<MessageDemuxNode>("MessageDemux");
}

}  // namespace tavk::emulator
