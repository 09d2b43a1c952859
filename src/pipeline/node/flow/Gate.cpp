#include "tavk/pipeline/node/Gate.hpp"

#include <spdlog/async_logger.h>

#include <thread>

#include "pipeline/node/flow/GateLoop.hpp"

namespace tavk::node {

namespace {

// The host queues of a Gate for the shared loop.
class HostGatePorts : public impl::GatePorts {
public:
    HostGatePorts(Gate& gate, std::vector<MessageQueue*>& waitList) : gate(gate) {
        for (auto* queue : waitList) queues.emplace_back(*queue);
    }

    bool running() override { return gate.mainLoop(); }
    bool waitAny() override {
        if (MessageQueue::waitAny(queues)) return true;
        // Closed queues wake waitAny at once: reading them reports the closure.
        if (gate.inputControl.isClosed() || gate.input.isClosed())
            throw MessageQueue::QueueException("MessageQueue was closed");
        return false;
    }
    std::shared_ptr<GateControl> tryCommand() override { return gate.inputControl.tryGet<GateControl>(); }
    std::shared_ptr<GateControl> waitCommand() override {
        std::shared_ptr<GateControl> command;
        while (!command) command = gate.inputControl.get<GateControl>();
        return command;
    }
    std::shared_ptr<ADatatype> tryMessage() override { return gate.input.tryGet(); }
    void send(const std::shared_ptr<ADatatype>& message) override { gate.output.send(message); }
    void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

private:
    Gate& gate;
    std::vector<std::reference_wrapper<MessageQueue>> queues;
};

}  // namespace

Gate::Gate(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

Gate::~Gate() = default;

GateProperties& Gate::getProperties() {
    properties.initialConfig = *initialConfig;
    return properties;
}

void Gate::run() {
    getLogger()->info("{} running on {}.", getName(), runOnHost() ? "host" : "device");
    HostGatePorts ports(*this, waitList);
    impl::runGate(*initialConfig, ports);
}

}  // namespace tavk::node
