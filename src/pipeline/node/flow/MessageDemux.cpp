#include "tavk/pipeline/node/MessageDemux.hpp"

#include <spdlog/async_logger.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tavk/pipeline/datatype/MessageGroup.hpp"

namespace tavk::node {

MessageDemux::~MessageDemux() = default;

void MessageDemux::run() {
    using Clock = std::chrono::steady_clock;
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), runOnHost() ? "host" : "device");

    // Name order, as the group keeps its members.
    std::vector<Output*> targets;
    for (auto* output : getOutputRefs()) {
        if (output->getGroup() == outputs.getName()) targets.push_back(output);
    }
    std::sort(targets.begin(), targets.end(), [](Output* a, Output* b) { return a->getName() < b->getName(); });

    while (mainLoop()) {
        const auto t0 = Clock::now();
        std::shared_ptr<ADatatype> message;
        {
            auto event = inputBlockEvent();
            message = input.get<ADatatype>();
        }
        const auto t1 = Clock::now();
        const auto group = std::dynamic_pointer_cast<MessageGroup>(message);
        if (!group) {
            logger.error("Received message is not a message group - skipping");
            continue;
        }
        {
            auto event = outputBlockEvent();
            for (auto* output : targets) {
                const auto member = group->group.find(output->getName());
                if (member == group->group.end()) {
                    logger.error("Message group does not contain message with name: {}", output->getName());
                    continue;
                }
                output->send(member->second);
            }
        }
        logTiming(logger, t0, t1, t1, Clock::now());
    }
}

}  // namespace tavk::node
