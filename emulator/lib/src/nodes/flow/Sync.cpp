// Groups one message of each linked input once their timestamps lie within the threshold, as
// the device does (the default source is the device clock), with the host node's grouping step.
// Failures are logged to the host and end the node.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "pipeline/node/flow/SyncGrouper.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::emulator {
namespace {

using Source = SyncProperties::TimestampSource;

// Carries a message from loop() to run(), which logs it as an error. It does not derive from
// std::exception, so a handler for that type does not catch it.
struct Failure {
    std::string text;
};

// The constructor settles which ports belong to the group, and loop() turns them into queues and
// names that share one index. Each round fills the grouper through receive() and sends the
// finished group on "out".
class SyncNode : public EmulatedNode {
public:
    SyncNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<SyncProperties>()) {
        // Keeps the "inputs" ports that are not senders, linked or not; loop() decides later about
        // the unlinked ones.
        for (const auto& [key, port] : info.ioInfo)
            if (key.first == "inputs" && port.type != NodeIoInfo::Type::MSender &&
                port.type != NodeIoInfo::Type::SSender)
                ports.push_back(key);
        // Sorting by name makes the input order independent of the order in which ioInfo is
        // iterated.
        std::sort(ports.begin(), ports.end(), [](const PortKey& a, const PortKey& b) { return a.second < b.second; });
    }

private:
    void run() override {
        try {
            loop();
        } catch (const Failure& failure) {
            deviceLog(LogLevel::ERR, failure.text);
        } catch (const node::InvalidTimestampException& e) {
            deviceLog(LogLevel::ERR, e.what());
        }
    }

    // Blocks until a Buffer arrives. A timed-out pop and a message of another type both fail the
    // cast and lead to another wait, so null comes back only once the node is stopping.
    std::shared_ptr<Buffer> receive(MessageQueue& queue) {
        while (!stopping()) {
            if (auto buffer = std::dynamic_pointer_cast<Buffer>(queue.pop(std::chrono::milliseconds(50))))
                return buffer;
        }
        return nullptr;
    }

    void loop() {
        const Source source =
            properties.timestampSource == Source::DEFAULT ? Source::DEVICE : properties.timestampSource;
        if (ports.empty()) throw Failure{"Sync node must have at least 1 input!"};
        std::vector<std::shared_ptr<MessageQueue>> queues;
        std::vector<std::string> names;
        // Unlinked ports are left out only if at least one port is linked. With "a" and "b" linked
        // and "c" not, the group has "a" and "b"; with none linked, all three stay.
        const bool anyLinked = std::any_of(ports.begin(), ports.end(), [&](const PortKey& p) { return hasInput(p); });
        for (const auto& port : ports) {
            if (anyLinked && !hasInput(port)) {
                deviceLog(LogLevel::WARN,
                          fmt::format("Input '{}' is not linked, leaving it out of the synchronization", port.second));
                continue;
            }
            // queues and names must grow together: receiveInput(i) reads queues[i], which has to
            // be the input the grouper knows as names[i].
            queues.push_back(input(port));
            names.push_back(port.second);
        }
        // names is moved into the grouper here and must not be read afterwards.
        node::impl::SyncGrouper grouper(source, properties.syncThresholdNs, properties.syncAttempts, std::move(names),
                                        [this](LogLevel level, const std::string& text) { deviceLog(level, text); });
        const auto receiveInput = [&](std::size_t index) { return receive(*queues[index]); };
        while (!stopping()) {
            // The order matters: receiveAll() runs before sync(), and both fetch messages through
            // receiveInput. False from either one leaves the loop and so ends run().
            if (!grouper.receiveAll(receiveInput) || !grouper.sync(receiveInput)) return;
            send("out", grouper.group());
        }
    }

    const SyncProperties properties;
    std::vector<PortKey> ports;
};

}  // namespace

void registerSync() {
    registerEmulatedNode<SyncNode>("Sync");
}

}  // namespace tavk::emulator
