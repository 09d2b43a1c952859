#pragma once

#include "utility/InternalApi.hpp"
// The measuring step of a BenchmarkIn node, shared by the host node and the emulated device
// node: the latencies of a batch of messages, and the report the message after the batch closes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"

namespace tavk {
class BenchmarkReport;
}

namespace tavk::node::impl {

class TAVK_INTERNAL_API BenchmarkBatch {
public:
    /// Latencies are attached to the report only when asked for and the batch holds at most 1000.
    BenchmarkBatch(std::uint32_t size, bool attachLatencies);

    /// Whether attaching was asked for but the batch is too large for it.
    bool attachRefused() const { return refused; }

    /// Measures a message sent at `sent` (on the steady clock), or, once the batch is full,
    /// closes it with this message: then the report, else null.
    std::shared_ptr<BenchmarkReport> add(Buffer::SteadyTime sent);
    /// The latency of the last measured message in seconds.
    float lastLatency() const { return latency; }

private:
    using Clock = std::chrono::steady_clock;
    const std::uint32_t size;
    const bool refused;
    const bool collect;
    std::vector<float> latencies;
    std::uint32_t measured = 0;
    float latencySum = 0.0f;
    float latency = 0.0f;
    Clock::time_point start;
};

}  // namespace tavk::node::impl
