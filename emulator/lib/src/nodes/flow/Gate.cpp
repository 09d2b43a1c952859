// The device's gate: the library's own gate loop over the node's queues, so a gate placed on
// the device forwards exactly what a host gate forwards.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "pipeline/node/flow/GateLoop.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::emulator {
namespace {

constexpr auto POLL = std::chrono::milliseconds(20);

class GateNode : public EmulatedNode {
public:
    GateNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<GateProperties>()) {
        reportProperties(properties);
    }

private:
    // The runtime's queues cannot be waited on together: the data input is polled, and a
    // message taken while waiting is held as the input's newest until the loop asks for it.
    class Ports : public impl::GatePorts {
    public:
        explicit Ports(GateNode& node) : node(node), control(node.input("inputControl")), data(node.input("input")) {}

        bool running() override { return !node.stopping(); }
        bool waitAny() override {
            if (held || control->size() > 0 || data->size() > 0) return true;
            held = data->pop(POLL);
            return held || control->size() > 0;
        }
        std::shared_ptr<GateControl> tryCommand() override {
            while (auto message = control->tryPop())
                if (auto command = std::dynamic_pointer_cast<GateControl>(message)) return command;
            return nullptr;
        }
        std::shared_ptr<GateControl> waitCommand() override {
            while (!node.stopping())
                if (auto command = std::dynamic_pointer_cast<GateControl>(control->pop(POLL))) return command;
            return nullptr;
        }
        std::shared_ptr<ADatatype> tryMessage() override {
            // One slot, as on the host: a newer message replaces a held one.
            if (auto newer = data->tryPop()) held = std::move(newer);
            return std::exchange(held, nullptr);
        }
        void send(const std::shared_ptr<ADatatype>& message) override { node.send("output", message); }
        void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(std::min(duration, POLL)); }

    private:
        GateNode& node;
        std::shared_ptr<MessageQueue> control;
        std::shared_ptr<MessageQueue> data;
        std::shared_ptr<ADatatype> held;
    };

    void run() override {
        Ports ports(*this);
        impl::runGate(properties.initialConfig, ports);
    }

    const GateProperties properties;
};

}  // namespace

void registerGate() {
    registerEmulatedNode<GateNode>("Gate");
}

}  // namespace tavk::emulator
