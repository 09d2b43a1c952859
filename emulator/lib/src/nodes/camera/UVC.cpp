// Stand-in for the USB video output: there is no USB video function here, so the node takes
// every message from "in", counts it ("UVC:<id>:messages", "UVC:<id>:bytes") and drops it.
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::emulator {
namespace {

class UVCNode : public EmulatedNode {
public:
    UVCNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<UVCProperties>()) {}

private:
    void run() override {
        deviceLog(LogLevel::WARN, "UVC is a stand-in on this device: frames are counted, no USB video is streamed");
        const auto in = input("in");
        const std::string key = "UVC:" + std::to_string(id());
        while (!stopping()) {
            const auto message = in->pop(std::chrono::milliseconds(50));
            if (!message) continue;
            std::int64_t bytes = 0;
            if (const auto buffer = std::dynamic_pointer_cast<Buffer>(message)) bytes = static_cast<std::int64_t>(buffer->getData().size());
            context.runtime.count(key + ":bytes", bytes);
            context.runtime.count(key + ":messages");
        }
    }

    const UVCProperties properties;
};

}  // namespace

void registerUVC() {
    registerEmulatedNode<UVCNode>("UVC");
}

}  // namespace tavk::emulator
