// Device end of a host-to-device bridge: reads whole messages from the node's stream (groups
// and packetized data reassembled by the shared reader) and sends them on "out". Every packet
// the host writes is read and released, so the host never waits on the link.
#include "nodes/internal/DeviceStream.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/SystemProperties.hpp"
#include "tavk/serialization/StreamMessageReader.hpp"

namespace tavk::emulator {
namespace {

class ZiprailInNode : public EmulatedNode {
public:
    ZiprailInNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context),
          properties(decodeProperties<internal::ZiprailInProperties>()),
          stream(context.linkId, properties.streamName) {}

    void build() override {
        if (properties.streamName.empty()) throw std::runtime_error("ZiprailIn node without a stream name");
    }

private:
    struct StreamEnded {};

    void run() override {
        if (!stream.waitOpen(stoppingFlag())) return;
        StreamMessageReader reader([this] {
            auto packet = stream.read(stoppingFlag());
            if (packet.getData() == nullptr) throw StreamEnded{};
            return packet;
        });
        const auto key = "ZiprailIn:" + properties.streamName;
        while (!stopping()) {
            try {
                auto message = reader.read();
                context.runtime.count(key + ":messages");
                send("out", message);
            } catch (const StreamEnded&) {
                context.runtime.count(key + ":ended");
                return;
            } catch (const std::exception&) {
                // A packet that does not parse is dropped; the stream stays in step.
                context.runtime.count(key + ":failed");
            }
        }
    }

    const internal::ZiprailInProperties properties;
    DeviceStream stream;
};

}  // namespace

void registerZiprailIn() {
    registerEmulatedNode<ZiprailInNode>("ZiprailIn");
}

}  // namespace tavk::emulator
