// Device end of a device-to-host bridge: every message reaching "in" goes out on the node's
// stream in the stream framing (a group's members follow it in name order), split into a
// PacketizedData announcement and chunks when larger than the packet size, with the frame-rate
// and byte-rate limits of its properties. It waits for the host to open the stream first.
// Packets a test injects through the runtime go out verbatim between messages. The node's
// properties are reported to the runtime as decoded.
#include <chrono>
#include <thread>

#include "nodes/internal/DeviceStream.hpp"
#include "runtime/LinkRateLimit.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/SystemProperties.hpp"
#include "tavk/serialization/StreamMessageReader.hpp"

namespace tavk::emulator {
namespace {

using Clock = std::chrono::steady_clock;

class ZiprailOutNode : public EmulatedNode {
public:
    ZiprailOutNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context),
          properties(decodeProperties<internal::ZiprailOutProperties>()),
          stream(context.linkId, properties.streamName) {
        // Tests read the throttle settings the host chose (rates, packet size) from here.
        reportProperties(properties);
    }

    void build() override {
        if (properties.streamName.empty()) throw std::runtime_error("ZiprailOut node without a stream name");
    }

private:
    void run() override {
        const auto in = input("in");
        bool open = false;
        auto lastSent = Clock::time_point::min();
        while (!stopping()) {
            auto golden = context.runtime.takeInjectedPackets(properties.streamName);
            if (!golden.empty()) {
                if (!open && !(open = stream.waitOpen(stoppingFlag()))) return;
                for (const auto& packet : golden)
                    if (!writePacket(packet, {})) return;
            }
            const auto message = in->pop(std::chrono::milliseconds(golden.empty() ? 20 : 0));
            if (!message) continue;
            if (properties.maxFpsLimit > 0.0f && lastSent != Clock::time_point::min() &&
                Clock::now() - lastSent < std::chrono::duration<double>(1.0 / properties.maxFpsLimit)) {
                context.runtime.count(droppedKey);
                continue;
            }
            if (!open && !(open = stream.waitOpen(stoppingFlag()))) return;
            try {
                if (!sendMessage(*message)) return;  // the link is gone
            } catch (const std::exception&) {
                context.runtime.count(failedKey);
                continue;
            }
            lastSent = Clock::now();
            context.runtime.count(messagesKey);
        }
    }

    bool sendMessage(const ADatatype& message) {
        bool written = true;
        writeStreamMessage(message, [&](std::span<const std::uint8_t> payload, const std::vector<std::uint8_t>& metadata) {
            if (!written) return;
            if (properties.metadataOnly) payload = {};
            const std::size_t size = payload.size() + metadata.size();
            if (properties.packetSize > 0 && size > static_cast<std::size_t>(properties.packetSize)) {
                std::vector<std::uint8_t> whole(payload.begin(), payload.end());
                whole.insert(whole.end(), metadata.begin(), metadata.end());
                for (const auto& packet : splitIntoPackets(whole, static_cast<std::uint32_t>(properties.packetSize)))
                    if (written) written = writePacket(packet, {});
            } else {
                written = writePacket(payload, metadata);
            }
        });
        return written;
    }

    bool writePacket(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
        throttle(first.size() + second.size());
        paceLinkWrite(context.firmware, first.size() + second.size(), stoppingFlag());
        const bool written = stream.write(first, second);
        if (written) context.runtime.count(packetsKey);
        return written;
    }

    // Keeps the bytes sent at or below the byte-rate limit: each packet waits until the
    // budget of the time since the first packet covers it.
    void throttle(std::size_t bytes) {
        if (properties.bytesPerSecondLimit <= 0) return;
        const auto now = Clock::now();
        if (rateStart == Clock::time_point::min()) rateStart = now;
        const auto due = rateStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                         static_cast<double>(bytesSent) / properties.bytesPerSecondLimit));
        while (Clock::now() < due && !stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bytesSent += bytes;
    }

    const internal::ZiprailOutProperties properties;
    DeviceStream stream;
    // The runtime's counters of this stream, named once rather than for every packet.
    const std::string counterKey = "ZiprailOut:" + properties.streamName;
    const std::string droppedKey = counterKey + ":dropped", failedKey = counterKey + ":failed",
                      messagesKey = counterKey + ":messages", packetsKey = counterKey + ":packets";
    Clock::time_point rateStart = Clock::time_point::min();
    std::uint64_t bytesSent = 0;
};

}  // namespace

void registerZiprailOut() {
    registerEmulatedNode<ZiprailOutNode>("ZiprailOut");
}

}  // namespace tavk::emulator
