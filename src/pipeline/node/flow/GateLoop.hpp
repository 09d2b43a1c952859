#pragma once

#include "utility/InternalApi.hpp"
// The Gate's forwarding under GateControl commands, shared by the host node and the emulated
// device node: each gives the loop its queues through GatePorts.

#include <chrono>
#include <memory>

#include "tavk/pipeline/datatype/GateControl.hpp"

namespace tavk::impl {

class TAVK_INTERNAL_API GatePorts {
public:
    virtual ~GatePorts() = default;
    /// Whether the node still runs (the loop's condition).
    virtual bool running() = 0;
    /// Waits until a command or a message may be waiting; false when it woke for nothing.
    virtual bool waitAny() = 0;
    /// The next command without waiting, or null.
    virtual std::shared_ptr<GateControl> tryCommand() = 0;
    /// Blocks for the next command; null once the node stops.
    virtual std::shared_ptr<GateControl> waitCommand() = 0;
    /// The waiting input message without waiting, or null.
    virtual std::shared_ptr<ADatatype> tryMessage() = 0;
    virtual void send(const std::shared_ptr<ADatatype>& message) = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

/// Runs the gate from `initial` until the ports stop running. Closed: waits for a command.
/// Open with a negative count: forwards everything; with N >= 0: forwards N, then closes. fps > 0
/// spaces messages 1e9 / fps ns apart on a schedule from the previous target (the first after a
/// command goes at once). A command wins over a waiting message.
TAVK_INTERNAL_API void runGate(const GateControl& initial, GatePorts& ports);

}  // namespace tavk::impl
