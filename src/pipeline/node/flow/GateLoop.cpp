#include "pipeline/node/flow/GateLoop.hpp"

#include <algorithm>
#include <cstdint>

namespace tavk::impl {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t MAX_SLEEP_MS = 86400000;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class Forwarder {
public:
    explicit Forwarder(GatePorts& ports) : ports(ports) {}

    /// Forwards up to `count` messages (all for a negative count); the command that replaces the
    /// current one: a new one, the gate's own close after `count`, or null when stopping.
    std::shared_ptr<GateControl> forward(std::int32_t count, std::int32_t fps) {
        bool firstSent = false;
        std::int64_t sent = 0;
        while ((count < 0 || sent < count) && ports.running()) {
            if (!ports.waitAny()) continue;
            if (auto command = ports.tryCommand()) return command;
            auto message = ports.tryMessage();
            if (!message) continue;
            sleepUntilNextSending(fps, firstSent);
            if (!ports.running()) break;
            ports.send(message);
            ++sent;
        }
        if (count < 0) return nullptr;
        auto closed = std::make_shared<GateControl>();
        closed->open = false;
        closed->numMessages = -1;
        closed->fps = -1;
        return closed;
    }

private:
    void sleepUntilNextSending(std::int32_t fps, bool& firstSent) {
        if (fps < 1) return;
        const std::int64_t period = 1000000000LL / fps;
        if (!firstSent) {
            nextSendTime = nowNs() + period;
            firstSent = true;
            return;
        }
        for (std::int64_t now = nowNs(); now < nextSendTime && ports.running(); now = nowNs()) {
            const std::int64_t ms = std::min((nextSendTime - now + 999999) / 1000000, MAX_SLEEP_MS);
            ports.sleepFor(std::chrono::milliseconds(ms));
        }
        // From the previous target: after a long pause the schedule catches up without waits.
        nextSendTime += period;
    }

    GatePorts& ports;
    std::int64_t nextSendTime = 0;
};

}  // namespace

void runGate(const GateControl& initial, GatePorts& ports) {
    Forwarder forwarder(ports);
    auto current = std::make_shared<GateControl>(initial);
    while (current && ports.running()) {
        if (!current->open) {
            current = ports.waitCommand();
        } else {
            current = forwarder.forward(current->numMessages < 0 ? -1 : current->numMessages, current->fps);
        }
    }
}

}  // namespace tavk::impl
