#include "tavk/pipeline/node/BenchmarkIn.hpp"

#include <spdlog/async_logger.h>

#include <chrono>

#include "pipeline/node/flow/BenchmarkBatch.hpp"
#include "tavk/pipeline/datatype/BenchmarkReport.hpp"

namespace tavk::node {

void BenchmarkIn::run() {
    using Clock = std::chrono::steady_clock;
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), runOnHost() ? "host" : "device");

    impl::BenchmarkBatch batch(properties.reportEveryNMessages, properties.attachLatencies);
    if (batch.attachRefused()) logger.warn("Number of messages > 1000, latencies not individually attached.");

    while (mainLoop()) {
        const auto t0 = Clock::now();
        std::shared_ptr<Buffer> message;
        {
            auto event = inputBlockEvent();
            message = input.get<Buffer>();
        }
        const auto t1 = Clock::now();
        // The input takes buffers only; anything else has no timestamp to measure.
        if (!message) continue;
        const auto report =
            batch.add(runOnHost() ? message->Buffer::getTimestamp() : message->Buffer::getTimestampDevice());
        if (!report) {
            logger.trace("Frame latency: {} s", batch.lastLatency());
        } else {
            const auto level = properties.logReportsAsWarnings ? spdlog::level::warn : spdlog::level::trace;
            logger.log(level, "FPS: {}", report->fps);
            logger.log(level, "Messages took {} s", report->timeTotal);
            logger.log(level, "Average latency: {} s", report->averageLatency);
        }
        const auto t2 = Clock::now();
        {
            auto event = outputBlockEvent();
            if (report) {
                this->report.send(report);
                logger.trace("Sent report message");
            }
            passthrough.send(message);
        }
        logTiming(logger, t0, t1, t2, Clock::now());
    }
}

}  // namespace tavk::node
