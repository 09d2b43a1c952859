/*
 * Runs a node's work on its own thread and moves messages between nodes through queues. A
 * receiving node creates its input queues on demand, and connecting a sender stores such a queue
 * under one of the sender's outputs, so sending is a push straight into the receiver's queue. The
 * inputs have a mutex because stopping may come from another thread; the outputs have none, so
 * links must be in place before the node starts sending. Stopping sets a flag and closes the
 * inputs, after which the thread can be joined.
 */
#include "runtime/EmulatedNode.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"

namespace tavk::emulator {

EmulatedNode::EmulatedNode(const NodeObjInfo& info, NodeContext& context) : info(info), context(context) {}

EmulatedNode::~EmulatedNode() {
    requestStop();
    join();
}

// Whoever asks first creates the queue and later callers get the same one, so linking and reading
// may happen in either order. A port the node's description lacks gets a blocking queue of 8; a
// described size of 0 or less becomes 1.
std::shared_ptr<MessageQueue> EmulatedNode::input(const PortKey& port) {
    std::lock_guard<std::mutex> lock(inputsMutex);
    auto& queue = inputs[port];
    if (!queue) {
        const auto described = info.ioInfo.find(port);
        const bool blocking = described == info.ioInfo.end() ? true : described->second.blocking;
        const int size = described == info.ioInfo.end() ? 8 : described->second.queueSize;
        queue = std::make_shared<MessageQueue>(size > 0 ? static_cast<std::size_t>(size) : 1, blocking);
        // A queue first requested after the stop would miss the closing loop, so it is closed at
        // birth.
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
    // Set before the lock is taken: a queue being created at the same time either sees the flag or
    // is already in the map for the loop below.
    stopRequested = true;
    std::lock_guard<std::mutex> lock(inputsMutex);
    for (auto& [port, queue] : inputs) queue->close();
}

void EmulatedNode::join() {
    if (thread.joinable()) thread.join();
}

// True means that something is linked, not that a queue accepted the message, since the push
// results are ignored. All targets receive the same message object, not copies.
bool EmulatedNode::send(const PortKey& output, const std::shared_ptr<ADatatype>& message) {
    const auto linked = outputs.find(output);
    if (linked == outputs.end() || linked->second.empty()) return false;
    for (auto& target : linked->second) target->push(message);
    return true;
}

// The deadline is one point in time shared by all targets, so time spent waiting for the first is
// no longer available to the next. An unlinked output counts as having room.
bool EmulatedNode::waitForRoom(const PortKey& output, std::chrono::steady_clock::time_point deadline) {
    const auto linked = outputs.find(output);
    if (linked == outputs.end()) return true;
    for (auto& target : linked->second)
        if (!target->waitForRoom(deadline)) return false;
    return true;
}

// Unlike send, an unlinked output counts as success here. On a timeout nothing is pushed to any
// target and beforeSend does not run.
bool EmulatedNode::sendUntil(const PortKey& output, const std::shared_ptr<ADatatype>& message,
                             std::chrono::steady_clock::time_point deadline, const std::function<void()>& beforeSend) {
    const auto linked = outputs.find(output);
    if (linked == outputs.end() || linked->second.empty()) return true;
    if (!waitForRoom(output, deadline)) return false;
    if (beforeSend) beforeSend();
    bool all = true;
    // The push stands before the && so that a refusal by one target does not keep the message from
    // the rest.
    for (auto& target : linked->second) all = target->push(message) && all;
    return all;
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

std::optional<std::vector<std::uint8_t>> EmulatedNode::nodeAsset(const std::string& uri) const {
    const std::string prefix = "asset:";
    if (uri.rfind(prefix, 0) != 0) return std::nullopt;
    // Assets are keyed per node: "asset:model" on node 5 looks up "/node/5/model".
    const std::string key = "/node/" + std::to_string(info.id) + "/" + uri.substr(prefix.size());
    const auto lookup = [&](const nlohmann::json& table,
                            const std::vector<std::uint8_t>& storage) -> std::optional<std::vector<std::uint8_t>> {
        if (!table.contains("map") || !table.at("map").contains(key)) return std::nullopt;
        const auto& entry = table.at("map").at(key);
        const auto offset = entry.value("offset", std::uint64_t(0)), size = entry.value("size", std::uint64_t(0));
        // Subtracting after the offset check avoids the overflow that offset + size could have.
        // With 100 bytes stored, offset 90 and size 20, 20 exceeds the 10 left and the result is
        // empty.
        if (offset > storage.size() || size > storage.size() - offset) return std::nullopt;
        return std::vector<std::uint8_t>(storage.begin() + static_cast<std::ptrdiff_t>(offset),
                                         storage.begin() + static_cast<std::ptrdiff_t>(offset + size));
    };
    // The asset table and storage are reachable only while the node is being built, so a node must
    // copy what it needs then. A URI without the prefix has already returned empty by this point.
    if (!context.buildAssets || !context.buildStorage)
        throw std::logic_error("Node " + info.name + " read an asset outside its build");
    return lookup(*context.buildAssets, *context.buildStorage);
}

void EmulatedNode::reportPropertiesJson(nlohmann::json properties) const {
    context.runtime.reportProperties(info.id, std::move(properties));
}

void EmulatedNode::deviceLog(LogLevel level, const std::string& text) const {
    if (!context.firmware.logsFrom(info.id, level)) return;
    LogMessage record;
    record.nodeIdName = info.name + "(" + std::to_string(info.id) + ")";
    record.level = level;
    // The host prints the record's time as wall-clock time.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // Whole seconds and the nanoseconds left over: 12.000000005 s becomes {12, 5}.
    record.time = {seconds.count(), std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()};
    record.payload = text;
    // A host that reads no log loses the line, as with a real device; the node waits only briefly.
    // The line is its pipeline's session's, whichever host attached a link since.
    context.firmware.sendLog({record}, 500, context.linkId);
}

}  // namespace tavk::emulator
