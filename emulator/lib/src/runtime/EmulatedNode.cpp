#include "runtime/EmulatedNode.hpp"

namespace tavk::emulator {

EmulatedNode::EmulatedNode(const NodeObjInfo& info, NodeContext& context) : info(info), context(context) {}

EmulatedNode::~EmulatedNode() {
    requestStop();
    join();
}

std::shared_ptr<MessageQueue> EmulatedNode::input(const PortKey& port) {
    std::lock_guard<std::mutex> lock(inputsMutex);
    auto& queue = inputs[port];
    if (!queue) {
        const auto described = info.ioInfo.find(port);
        const bool blocking = described == info.ioInfo.end() ? true : described->second.blocking;
        const int size = described == info.ioInfo.end() ? 8 : described->second.queueSize;
        queue = std::make_shared<MessageQueue>(size > 0 ? static_cast<std::size_t>(size) : 1, blocking);
        if (stopRequested) queue->close();
    }
    return queue;
}

bool EmulatedNode::hasInput(const PortKey& port) {
    std::lock_guard<std::mutex> lock(inputsMutex);
    return inputs.count(port) > 0;
}

void EmulatedNode::connect(const PortKey& output, std::shared_ptr<MessageQueue> target) {
    outputs[output].push_back(std::move(target));
}

void EmulatedNode::start() {
    if (thread.joinable()) return;
    thread = std::thread([this] { run(); });
}

void EmulatedNode::requestStop() {
    stopRequested = true;
    std::lock_guard<std::mutex> lock(inputsMutex);
    for (auto& [port, queue] : inputs) queue->close();
}

void EmulatedNode::join() {
    if (thread.joinable()) thread.join();
}

bool EmulatedNode::send(const PortKey& output, const std::shared_ptr<ADatatype>& message) {
    const auto linked = outputs.find(output);
    if (linked == outputs.end() || linked->second.empty()) return false;
    for (auto& target : linked->second) target->push(message);
    return true;
}

bool EmulatedNode::hasLinks(const PortKey& output) const {
    const auto linked = outputs.find(output);
    return linked != outputs.end() && !linked->second.empty();
}

std::vector<EmulatedNode::PortKey> EmulatedNode::linkedOutputs() const {
    std::vector<PortKey> ports;
    for (const auto& [port, targets] : outputs)
        if (!targets.empty()) ports.push_back(port);
    return ports;
}

}  // namespace tavk::emulator
