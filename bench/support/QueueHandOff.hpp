#pragma once
// One producer thread handing a shared message to the consumer (the calling thread) through a
// queue with send/get; the clock stops when the consumer has the last message.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tavk/pipeline/datatype/Buffer.hpp"

namespace benchsupport {

/// Seconds to move `count` messages through `queue`.
template <class Queue>
double handOff(Queue& queue, long count) {
    const auto msg = std::make_shared<tavk::Buffer>();
    const auto start = std::chrono::steady_clock::now();
    // The producer's own copies: read through references, the count and the message would sit
    // in the consumer's stack frame, on a line its every get() writes.
    std::thread producer([&queue, msg, count] {
        for (long i = 0; i < count; ++i) queue.send(msg);
    });
    for (long i = 0; i < count; ++i) {
        if (!queue.get()) std::abort();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    producer.join();
    return elapsed.count();
}

}  // namespace benchsupport
