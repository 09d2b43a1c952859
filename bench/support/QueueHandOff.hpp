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

/// A producer thread and a queue kept for a figure's slices: made, pinned and warmed once, the
/// producer sends each slice's messages when `slice` asks, and the caller, the consumer, takes
/// them. handOff starts a producer and a queue per slice and moves the caller off its CPU
/// between slices; with that, the plain queue's hand-off at capacity 1024 cost half or twice
/// the MessageQueue's depending on whether the caller's affinity was restored between slices,
/// one state for a whole run: no two threads of an application are placed anew every 20 ms.
/// The caller stays on the consumer's CPU (ConsumerCpu) through every pair's slices.
template <class Queue>
class HandOffPair {
public:
    template <class... Args>
    explicit HandOffPair(Args&&... args) : queue_(std::forward<Args>(args)...) {
        static const auto cpus = handOffCpus();
        producer_ = std::thread([this, cpu = cpus ? cpus->first : -1] {
            if (cpu >= 0) pinThisThread(cpu);
            const auto msg = msg_;
            for (long done = 0;;) {
                request_.wait(done, std::memory_order_acquire);
                const long wanted = request_.load(std::memory_order_acquire);
                if (wanted < 0) return;
                for (; done < wanted; ++done) queue_.send(msg);
            }
        });
    }
    ~HandOffPair() {
        request_.store(-1, std::memory_order_release);
        request_.notify_one();
        producer_.join();
    }
    HandOffPair(const HandOffPair&) = delete;
    HandOffPair& operator=(const HandOffPair&) = delete;

    /// Seconds to move `count` messages, from asking the producer to the consumer's last get().
    double slice(long count) {
        const auto start = std::chrono::steady_clock::now();
        requested_ += count;
        request_.store(requested_, std::memory_order_release);
        request_.notify_one();
        for (long i = 0; i < count; ++i) {
            if (!queue_.get()) std::abort();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    Queue queue_;
    const std::shared_ptr<tavk::Buffer> msg_ = std::make_shared<tavk::Buffer>();
    long requested_ = 0;  // the consumer's own count
    // Messages asked for so far, on a line of its own; -1 ends the producer.
    alignas(64) std::atomic<long> request_{0};
    char after_[64 - sizeof(std::atomic<long>)] = {};
    std::thread producer_;
};

/// Keeps the calling thread on the consumer's CPU of handOffCpus() while it lives.
class ConsumerCpu {
public:
    ConsumerCpu() {
        static const auto cpus = handOffCpus();
        pinned_ = cpus && pthread_getaffinity_np(pthread_self(), sizeof before_, &before_) == 0;
        if (pinned_) pinThisThread(cpus->second);
    }
    ~ConsumerCpu() {
        if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof before_, &before_);
    }
    ConsumerCpu(const ConsumerCpu&) = delete;
    ConsumerCpu& operator=(const ConsumerCpu&) = delete;

private:
    cpu_set_t before_;
    bool pinned_ = false;
};

}  // namespace benchsupport
