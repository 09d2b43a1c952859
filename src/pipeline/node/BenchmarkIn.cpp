#include "tavk/pipeline/node/BenchmarkIn.hpp"

#include <spdlog/async_logger.h>

#include <chrono>
#include <vector>

#include "tavk/pipeline/datatype/BenchmarkReport.hpp"

namespace tavk::node {

void BenchmarkIn::run() {
    using Clock = std::chrono::steady_clock;
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), runOnHost() ? "host" : "device");

    const std::uint32_t batch = properties.reportEveryNMessages;
    bool collect = properties.attachLatencies;
    if (collect && batch > 1000) {
        logger.warn("Number of messages > 1000, latencies not individually attached.");
        collect = false;
    }
    std::vector<float> latencies;
    if (collect) latencies.reserve(batch);
    std::uint32_t measured = 0;
    float latencySum = 0.0f;
    Clock::time_point batchStart;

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
        if (measured == 0) {
            batchStart = Clock::now();
            latencies.clear();
            latencySum = 0.0f;
        }
        std::shared_ptr<BenchmarkReport> report;
        if (measured < batch) {
            const auto sent = runOnHost() ? message->Buffer::getTimestamp() : message->Buffer::getTimestampDevice();
            const float latency =
                static_cast<float>(static_cast<double>((Clock::now().time_since_epoch() - sent.time_since_epoch()).count()) /
                                   1000000000.0);
            logger.trace("Frame latency: {} s", latency);
            if (collect) latencies.push_back(latency);
            latencySum += latency;
            ++measured;
        } else {
            report = std::make_shared<BenchmarkReport>();
            report->numMessagesReceived = static_cast<float>(batch);
            report->timeTotal =
                static_cast<float>(std::chrono::duration<double>(Clock::now() - batchStart).count());
            report->fps = static_cast<float>(batch) / report->timeTotal;
            report->averageLatency = latencySum / static_cast<float>(batch);
            report->latencies = latencies;
            const auto level = properties.logReportsAsWarnings ? spdlog::level::warn : spdlog::level::trace;
            logger.log(level, "FPS: {}", report->fps);
            logger.log(level, "Messages took {} s", report->timeTotal);
            logger.log(level, "Average latency: {} s", report->averageLatency);
            measured = 0;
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
