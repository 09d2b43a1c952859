// Groups one message of each linked input once their timestamps lie within the threshold, as
// the device does: the default source is the device clock. The oldest message is replaced
// until the spread is below the threshold or the attempts are used up; a node that never syncs
// warns at most once a second. Failures are logged to the host and end the node.
#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "nodes/NodeLog.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::emulator {
namespace {

using Clock = std::chrono::steady_clock;
using Source = SyncProperties::TimestampSource;

// Carries the text for the host's log from stamp() or loop() up to run(). It does not derive from
// std::exception, so a handler for that type would not catch it.
struct Failure {
    std::string text;
};

// Keeps one candidate message per input in a Slot and swaps candidates until they fit together.
// The work happens in loop(), while run() only turns a Failure into a log line.
class SyncNode : public EmulatedNode {
public:
    SyncNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<SyncProperties>()) {
        // Keeps the receiving ports of the "inputs" group; senders and ports of other groups are
        // not synchronized.
        for (const auto& [key, port] : info.ioInfo)
            if (key.first == "inputs" && port.type != NodeIoInfo::Type::MSender && port.type != NodeIoInfo::Type::SSender)
                ports.push_back(key);
        // Sorting by port name fixes the order of slots, and so of warnings and group members,
        // whatever order ioInfo yields.
        std::sort(ports.begin(), ports.end(), [](const PortKey& a, const PortKey& b) { return a.second < b.second; });
    }

private:
    struct Slot {
        std::string name;
        std::shared_ptr<MessageQueue> queue;
        // The current candidate, null until the first receive().
        std::shared_ptr<Buffer> message;
    };

    void run() override {
        try {
            loop();
        } catch (const Failure& failure) {
            logFromNode(context, *this, LogLevel::ERR, failure.text);
        }
    }

    // Device timestamps unless the host or system clock is asked for, in nanoseconds.
    std::int64_t stamp(const Buffer& buffer) const {
        switch (source) {
            case Source::HOST:
                // The qualified call uses Buffer's own version even if the message's type
                // overrides it.
                return buffer.Buffer::getTimestamp().time_since_epoch().count();
            case Source::SYSTEM: {
                const auto system = buffer.getTimestampSystem();
                if (!system)
                    throw Failure{
                        "Buffer does not have system timestamp, but Sync node is set to use system timestamps for "
                        "synchronization."};
                return system->time_since_epoch().count() * 100;
            }
            // Covers DEVICE; loop() has already turned DEFAULT into DEVICE.
            default:
                return buffer.Buffer::getTimestampDevice().time_since_epoch().count();
        }
    }

    // Blocks until the slot's queue yields a Buffer; messages of other types are dropped. The 50
    // ms wait lets a stop request be noticed, and null is returned only when the node is stopping.
    std::shared_ptr<Buffer> receive(Slot& slot) {
        while (!stopping()) {
            if (auto buffer = std::dynamic_pointer_cast<Buffer>(slot.queue->pop(std::chrono::milliseconds(50))))
                return buffer;
        }
        return nullptr;
    }

    void loop() {
        // Must be settled before the first stamp(), which reads this field.
        source = properties.timestampSource == Source::DEFAULT ? Source::DEVICE : properties.timestampSource;
        if (ports.empty()) throw Failure{"Sync node must have at least 1 input!"};
        std::vector<Slot> slots;
        const bool anyLinked = std::any_of(ports.begin(), ports.end(), [&](const PortKey& p) { return hasInput(p); });
        for (const auto& port : ports) {
            // An unlinked input would block receive() until the node stops, so it is left out. If
            // no input is linked at all, every port is kept.
            if (anyLinked && !hasInput(port)) {
                logFromNode(context, *this, LogLevel::WARN,
                            fmt::format("Input '{}' is not linked, leaving it out of the synchronization", port.second));
                continue;
            }
            slots.push_back({port.second, input(port), nullptr});
        }
        const std::int64_t threshold = properties.syncThresholdNs;
        // Lives outside the group loop, so the one-second limit also holds from one group to the
        // next.
        std::optional<Clock::time_point> lastStuckWarning;

        while (!stopping()) {
            // Each group starts with fresh messages; nothing is reused from the group just sent.
            for (auto& slot : slots)
                if (!(slot.message = receive(slot))) return;
            // The results are dropped on purpose: under SYSTEM, a message without a system
            // timestamp throws here, before any replacement.
            for (const auto& slot : slots) stamp(*slot.message);
            // At the top of the loop, attempt equals the number of messages replaced for this
            // group so far.
            for (int attempt = 0;; ++attempt) {
                if (attempt > 50 && (!lastStuckWarning || Clock::now() - *lastStuckWarning >= std::chrono::seconds(1))) {
                    lastStuckWarning = Clock::now();
                    logFromNode(context, *this, LogLevel::WARN,
                                fmt::format("Sync node has been trying to sync for {} messages, but the messages are "
                                            "still not in sync.",
                                            attempt));
                    for (const auto& slot : slots)
                        logFromNode(context, *this, LogLevel::WARN,
                                    fmt::format("Output {} timestamp is {} ms", slot.name,
                                                static_cast<double>(stamp(*slot.message)) / 1e6));
                    logFromNode(context, *this, LogLevel::WARN,
                                fmt::format("Current timestamp {} ms",
                                            static_cast<double>(Clock::now().time_since_epoch().count()) / 1e6));
                }
                // The value -1 means keep trying without limit. With 2, three messages are
                // replaced before attempt 3 ends the search; with 0, one is replaced and the group
                // goes out without a warning.
                if (attempt > properties.syncAttempts && properties.syncAttempts != -1) {
                    if (properties.syncAttempts != 0)
                        logFromNode(context, *this, LogLevel::WARN,
                                    fmt::format("Sync node has been trying to sync for {} messages, but the messages "
                                                "are still not in sync. The node will send the messages anyway.",
                                                attempt));
                    break;
                }
                std::size_t oldest = 0, newest = 0;
                for (std::size_t i = 1; i < slots.size(); ++i) {
                    if (stamp(*slots[i].message) < stamp(*slots[oldest].message)) oldest = i;
                    if (stamp(*slots[i].message) > stamp(*slots[newest].message)) newest = i;
                }
                // Strictly below: with a 10 ms threshold, stamps 9 ms apart pass and stamps
                // exactly 10 ms apart do not.
                if (stamp(*slots[newest].message) - stamp(*slots[oldest].message) < threshold) break;
                // Only the oldest is replaced, as a later message there can close the gap. With
                // stamps of 100 and 140 ms and a 10 ms threshold, the first input moves on to 133
                // ms, and the spread of 7 ms passes.
                if (!(slots[oldest].message = receive(slots[oldest]))) return;
                context.runtime.count("Sync:" + std::to_string(id()) + ":replaced");
            }

            auto group = std::make_shared<MessageGroup>();
            std::shared_ptr<Buffer> newest;
            for (const auto& slot : slots) {
                group->add(slot.name, slot.message);
                // The later of equal stamps; under SYSTEM every member has one by now.
                if (!newest || stamp(*slot.message) >= stamp(*newest)) newest = slot.message;
            }
            group->setBufferMetadataFrom(newest.get());
            // Records the resolved source, so a group never carries DEFAULT.
            group->setTimestampSource(static_cast<std::uint8_t>(source));
            send("out", group);
            context.runtime.count("Sync:" + std::to_string(id()) + ":groups");
        }
    }

    const SyncProperties properties;
    std::vector<PortKey> ports;
    // Set once at the start of loop() and not changed afterwards.
    Source source = Source::DEVICE;
};

}  // namespace

void registerSync() {
    registerEmulatedNode<SyncNode>("Sync");
}

}  // namespace tavk::emulator
