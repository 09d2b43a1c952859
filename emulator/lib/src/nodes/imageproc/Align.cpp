// Align placed on a device (QRNC3, QRNC4): every message goes through the library's own Align
// step, so host and device placement give the same results. Messages that cannot be aligned
// are counted and dropped.
#include <chrono>

#include "depth/AlignProcessor.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::emulator {
namespace {

constexpr auto pollPeriod = std::chrono::milliseconds(50);

class AlignNode : public EmulatedNode {
public:
    AlignNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<AlignProperties>()) {}

private:
    void run() override {
        const auto messages = input("input");
        const auto alignTos = input("inputAlignTo");
        const auto configs = input("inputConfig");
        impl::AlignProcessor processor(nullptr);
        AlignConfig config = properties.initialConfig;
        // An input that waits for a message takes a new one with every message on "input".
        const auto waits = [&](const char* name) {
            const auto port = info.ioInfo.find({"", name});
            return port != info.ioInfo.end() && port->second.waitForMessage;
        };
        const bool waitForAlignTo = waits("inputAlignTo"), waitForConfig = waits("inputConfig");
        while (!stopping()) {
            const auto message = messages->pop(pollPeriod);
            if (!message) continue;
            std::shared_ptr<ADatatype> alignTo = alignTos->tryPop();
            while (!alignTo && (waitForAlignTo || !processor.hasAlignTo()) && !stopping())
                alignTo = alignTos->pop(pollPeriod);
            std::shared_ptr<ADatatype> received = configs->tryPop();
            while (!received && waitForConfig && !stopping()) received = configs->pop(pollPeriod);
            if (stopping()) return;
            if (auto newConfig = std::dynamic_pointer_cast<AlignConfig>(received)) config = *newConfig;
            std::shared_ptr<ADatatype> aligned;
            try {
                aligned = processor.process(message, alignTo, config, properties.interpolation);
            } catch (const std::exception&) {
                context.runtime.count("Align:failed");
                continue;
            }
            send("outputAligned", aligned);
            send("passthroughInput", message);
        }
    }

    const AlignProperties properties;
};

}  // namespace

void registerAlign() {
    registerEmulatedNode<AlignNode>("Align");
}

}  // namespace tavk::emulator
