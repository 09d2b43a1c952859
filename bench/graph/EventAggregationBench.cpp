// Events per second one aggregation worker takes in from 50 nodes with 10 rings each (every
// node sends start/end pairs on 10 custom sources into its own 32-slot non-blocking input),
// against the same events passed through a plain mutex/condition-variable queue to one
// consumer in the same run. Prints the cost ratio and the share of events dropped at the
// inputs because the worker fell behind, and the worker's own rate when it drains full inputs
// with no producer competing.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "tavk/pipeline/node/internal/PipelineEventAggregation.hpp"
#include "tavk/pipeline/node/internal/PipelineEventHandler.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Message = std::shared_ptr<tavk::ADatatype>;
constexpr int nodes = 50;
constexpr int rings = 10;
constexpr int producers = 5;

// The limit: the smallest correct unbounded queue between threads.
class PlainQueue {
public:
    void send(const Message& msg) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(msg);
        }
        notEmpty.notify_one();
    }
    Message get() {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [&] { return !items.empty(); });
        Message msg = std::move(items.front());
        items.pop_front();
        return msg;
    }

private:
    std::deque<Message> items;
    std::mutex mutex;
    std::condition_variable notEmpty;
};

/// Per node, `pairs` start/end pairs spread over the node's rings, in sending order.
std::vector<std::vector<Message>> makeEvents(int pairs) {
    std::vector<std::vector<Message>> perNode(nodes);
    const auto base = Clock::now();
    for (int n = 0; n < nodes; ++n) {
        for (int i = 0; i < pairs; ++i) {
            for (const auto interval : {tavk::PipelineEvent::Interval::START, tavk::PipelineEvent::Interval::END}) {
                auto e = std::make_shared<tavk::PipelineEvent>();
                e->nodeId = n;
                e->type = tavk::PipelineEvent::Type::CUSTOM;
                e->interval = interval;
                e->source = "ring" + std::to_string(i % rings);
                e->sequenceNum = i / rings + 1;
                e->setTimestamp(base + std::chrono::microseconds(i * 10 + (interval == tavk::PipelineEvent::Interval::END ? 5 : 0)));
                perNode[n].push_back(std::move(e));
            }
        }
    }
    return perNode;
}

template <class Send>
void produce(const std::vector<std::vector<Message>>& events, Send send) {
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            const std::size_t length = events[0].size();
            for (std::size_t i = 0; i < length; ++i) {
                for (int n = p; n < nodes; n += producers) send(n, events[n][i]);
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

struct Result {
    double perSecond = 0;
    double dropped = 0;
};

Result aggregationWorker(const std::vector<std::vector<Message>>& events) {
    auto node = std::make_shared<tavk::node::internal::PipelineEventAggregation>();
    std::vector<tavk::Node::Input*> inputs;
    for (int n = 0; n < nodes; ++n) inputs.push_back(&node->inputs["node" + std::to_string(n)]);
    tavk::node::internal::PipelineEventHandler handler(inputs, 100, 1000, 16, nullptr);
    const auto start = Clock::now();
    handler.start();
    produce(events, [&](int n, const Message& msg) { inputs[n]->trySend(msg); });
    while (std::any_of(inputs.begin(), inputs.end(), [](tavk::Node::Input* input) { return input->getSize() > 0; })) {
        std::this_thread::yield();
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    handler.stop();
    const double sent = static_cast<double>(nodes) * static_cast<double>(events[0].size());
    const double taken = static_cast<double>(handler.processedEvents());
    return {taken / elapsed.count(), 1.0 - taken / sent};
}

/// The worker alone: every input filled to its 32 slots, then drained; no producer competes
/// for the queue locks.
double drainRate(const std::vector<std::vector<Message>>& events) {
    auto node = std::make_shared<tavk::node::internal::PipelineEventAggregation>();
    std::vector<tavk::Node::Input*> inputs;
    for (int n = 0; n < nodes; ++n) inputs.push_back(&node->inputs["node" + std::to_string(n)]);
    tavk::node::internal::PipelineEventHandler handler(inputs, 100, 1000, 16, nullptr);
    handler.start();
    double seconds = 0;
    std::size_t offset = 0;
    const std::size_t batches = events[0].size() / 32;
    for (std::size_t b = 0; b < batches; ++b, offset += 32) {
        const auto before = handler.processedEvents();
        for (int n = 0; n < nodes; ++n) {
            for (std::size_t i = 0; i < 32; ++i) inputs[n]->trySend(events[n][offset + i]);
        }
        const auto start = Clock::now();
        while (handler.processedEvents() < before + nodes * 32) std::this_thread::yield();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    handler.stop();
    return static_cast<double>(batches * nodes * 32) / seconds;
}

Result plainQueue(const std::vector<std::vector<Message>>& events) {
    PlainQueue queue;
    const long total = static_cast<long>(nodes) * static_cast<long>(events[0].size());
    const auto start = Clock::now();
    std::thread consumer([&] {
        for (long i = 0; i < total; ++i) {
            if (!std::dynamic_pointer_cast<tavk::PipelineEvent>(queue.get())) std::abort();
        }
    });
    produce(events, [&](int, const Message& msg) { queue.send(msg); });
    consumer.join();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return {static_cast<double>(total) / elapsed.count(), 0.0};
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 2000;
    const auto events = makeEvents(pairs);
    constexpr int rounds = 3;
    Result bestWorker, bestPlain;
    double bestDrain = 0;
    // Alternate the two so machine noise hits both alike; keep each one's best round.
    for (int round = 0; round < rounds; ++round) {
        const auto worker = aggregationWorker(events);
        if (worker.perSecond > bestWorker.perSecond) bestWorker = worker;
        const auto plain = plainQueue(events);
        if (plain.perSecond > bestPlain.perSecond) bestPlain = plain;
        bestDrain = std::max(bestDrain, drainRate(events));
    }
    std::printf("%d nodes x %d rings, %d events per node\n", nodes, rings, 2 * pairs);
    std::printf("%-28s %14.0f events/s (dropped at the 32-slot inputs: %.1f%%)\n", "aggregation worker",
                bestWorker.perSecond, 100.0 * bestWorker.dropped);
    std::printf("%-28s %14.0f events/s\n", "plain mutex/cv queue", bestPlain.perSecond);
    std::printf("%-28s %14.0f events/s\n", "worker draining full inputs", bestDrain);
    // Under saturation the worker's per-wake pass over 50 queue locks competes with every
    // producer; draining shows its own cost per event.
    std::printf("cost ratio, saturated (plain / worker): %.2fx\n", bestPlain.perSecond / bestWorker.perSecond);
    std::printf("cost ratio, draining  (plain / worker): %.2fx\n", bestPlain.perSecond / bestDrain);
    return 0;
}
