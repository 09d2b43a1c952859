#pragma once
// One producer thread handing a shared message to the consumer (the calling thread) through a
// queue with send/get; the clock starts once the producer thread is running and stops when the
// consumer has the last message. With `pinned`, producer and consumer run on two fixed CPUs of
// the process's set for every queue measured, so that no side gets a placement (two threads on
// one core, or on cores far apart) the other does not.

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "Pinning.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"

namespace benchsupport {

/// The last two CPUs the process may run on (the producer's, the consumer's), when it has two.
inline std::optional<std::pair<int, int>> handOffCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
    int last = -1, before = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        before = last;
        last = cpu;
    }
    if (before < 0) return std::nullopt;
    return std::make_pair(before, last);
}

/// Seconds to move `count` messages through `queue`.
template <class Queue>
double handOff(Queue& queue, long count, bool pinned = false) {
    static const auto cpus = handOffCpus();
    const auto msg = std::make_shared<tavk::Buffer>();
    cpu_set_t before;
    const bool pin = pinned && cpus && pthread_getaffinity_np(pthread_self(), sizeof before, &before) == 0;
    if (pin) pinThisThread(cpus->second);
    std::atomic<bool> go{false};
    // The producer's own copies: read through references, the count and the message would sit
    // in the consumer's stack frame, on a line its every get() writes.
    std::thread producer([&queue, &go, msg, count, pin] {
        if (pin) pinThisThread(cpus->first);
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        for (long i = 0; i < count; ++i) queue.send(msg);
    });
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    for (long i = 0; i < count; ++i) {
        if (!queue.get()) std::abort();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    producer.join();
    if (pin) pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    return elapsed.count();
}

}  // namespace benchsupport
