#include "tavk/pipeline/node/BenchmarkOut.hpp"

#include <spdlog/async_logger.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::node {

void BenchmarkOut::run() {
    using Clock = std::chrono::steady_clock;
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), runOnHost() ? "host" : "device");

    std::shared_ptr<ADatatype> message;
    {
        auto event = inputBlockEvent();
        logger.trace("Wait for the input message.");
        message = input.get<ADatatype>();
    }
    const auto frame = std::dynamic_pointer_cast<ImgFrame>(message);

    const float fps = properties.fps;
    const bool paced = fps > 0.0f;
    const auto period =
        std::chrono::nanoseconds(paced ? static_cast<std::int64_t>((1.0 / fps) * 1000000000.0) : std::int64_t{0});
    // Deadlines count from the start, so a late send is followed by sends without pause.
    auto deadline = Clock::now();

    for (std::int64_t i = 0; (i < properties.numMessages || properties.numMessages == -1) && mainLoop(); ++i) {
        const auto t0 = Clock::now();
        Clock::time_point beforeSend;
        if (frame) {
            logger.trace("Sending img message with id {}", i);
            auto copy = std::make_shared<ImgFrame>();
            copy->setMetadata(*frame);
            copy->data = frame->data;
            if (runOnHost()) {
                copy->setTimestamp(Clock::now());
            } else {
                copy->setTimestampDevice(Clock::now());
            }
            beforeSend = Clock::now();
            auto event = outputBlockEvent();
            out.send(copy);
        } else {
            logger.trace("Sending message with id {}", i);
            beforeSend = Clock::now();
            auto event = outputBlockEvent();
            out.send(message);
        }
        logTiming(logger, t0, t0, beforeSend, Clock::now());
        if (paced) {
            deadline += period;
            // In slices, so a stopped node does not sleep out a long period.
            while (isRunning()) {
                const auto now = Clock::now();
                if (now >= deadline) break;
                std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100)));
            }
        }
    }
    logger.trace("Benchmark out sent all messages!");
}

}  // namespace tavk::node
