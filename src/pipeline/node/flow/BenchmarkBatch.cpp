/*
 * Times messages in batches, with measured as the state: zero starts a batch, and reaching size
 * makes the next message close it. That message is not measured itself; with a size of 3, the
 * fourth brings the report and the fifth starts anew.
 */
#include "pipeline/node/flow/BenchmarkBatch.hpp"

#include "tavk/pipeline/datatype/BenchmarkReport.hpp"

namespace tavk::node::impl {

// collect reads refused, so refused has to stay declared before it.
BenchmarkBatch::BenchmarkBatch(std::uint32_t size, bool attachLatencies)
    : size(size), refused(attachLatencies && size > 1000), collect(attachLatencies && !refused) {
    if (collect) latencies.reserve(size);
}

std::shared_ptr<BenchmarkReport> BenchmarkBatch::add(Buffer::SteadyTime sent) {
    if (measured == 0) {
        start = Clock::now();
        latencies.clear();
        latencySum = 0.0f;
    }
    if (measured < size) {
        latency = static_cast<float>(
            static_cast<double>((Clock::now().time_since_epoch() - sent.time_since_epoch()).count()) / 1000000000.0);
        if (collect) latencies.push_back(latency);
        latencySum += latency;
        ++measured;
        return nullptr;
    }
    auto report = std::make_shared<BenchmarkReport>();
    report->numMessagesReceived = static_cast<float>(size);
    // Spans first to closing message: 4 arrivals, 3 gaps, matching a size of 3.
    report->timeTotal = static_cast<float>(std::chrono::duration<double>(Clock::now() - start).count());
    report->fps = static_cast<float>(size) / report->timeTotal;
    report->averageLatency = latencySum / static_cast<float>(size);
    report->latencies = latencies;
    measured = 0;
    return report;
}

}  // namespace tavk::node::impl
