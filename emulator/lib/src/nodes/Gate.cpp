// The device's gate: forwards "input" to "output" while open, only the command's number of
// messages when it gives one (then it closes), no faster than the command's rate. A command on
// "inputControl" replaces the current one at once and wins over a waiting message.
#include <algorithm>
#include <chrono>
#include <thread>

#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/properties/SystemProperties.hpp"
#include "tavk/serialization/Serialize.hpp"

namespace tavk::emulator {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto POLL = std::chrono::milliseconds(20);

class GateNode : public EmulatedNode {
public:
    GateNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<GateProperties>()) {
        std::vector<std::uint8_t> text;
        utility::serialize(properties, text, SerializationType::JSON_TEXT);
        context.runtime.reportProperties(info.id, nlohmann::json::parse(text.begin(), text.end()));
    }

private:
    void run() override {
        const auto control = input("inputControl");
        const auto data = input("input");
        GateControl current = properties.initialConfig;
        std::int64_t sent = 0;
        bool paced = false;  // the first message after a command goes out at once
        Clock::time_point next;
        const auto take = [&](const std::shared_ptr<ADatatype>& message) {
            const auto command = std::dynamic_pointer_cast<GateControl>(message);
            if (!command) return false;
            current = *command;
            sent = 0;
            paced = false;
            return true;
        };
        while (!stopping()) {
            if (take(control->tryPop())) continue;
            if (current.open && current.numMessages >= 0 && sent >= current.numMessages) current.open = false;
            if (!current.open) {
                take(control->pop(POLL));
                continue;
            }
            const auto message = data->pop(POLL);
            if (!message) continue;
            if (current.fps > 0) {
                const auto period = std::chrono::nanoseconds(1000000000 / current.fps);
                if (!paced) {
                    next = Clock::now() + period;
                    paced = true;
                } else {
                    while (Clock::now() < next && !stopping())
                        std::this_thread::sleep_for(std::min<Clock::duration>(next - Clock::now(), POLL));
                    next += period;
                }
            }
            send("output", message);
            ++sent;
        }
    }

    const GateProperties properties;
};

}  // namespace

void registerGate() {
    registerEmulatedNode<GateNode>("Gate");
}

}  // namespace tavk::emulator
