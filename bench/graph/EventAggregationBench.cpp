// Events per second one aggregation worker takes in from 50 nodes with 10 rings each (every
// node sends start/end pairs on 10 custom sources into its own 32-slot non-blocking input),
// against the same events passed through a plain mutex/condition-variable queue to one
// consumer in the same run. Prints the cost ratio and the share of events dropped at the
// inputs because the worker fell behind, and the worker's own rate when it drains full inputs
// with no producer competing. Every wait has a deadline, so a worker that falls behind ends
// the round with what it took instead of stalling the run.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/Pinning.hpp"
#include "../support/Rules.hpp"
#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "pipeline/node/internal/PipelineEventAggregation.hpp"
#include "pipeline/node/internal/PipelineEventHandler.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Message = std::shared_ptr<tavk::ADatatype>;
constexpr int nodes = 50;
constexpr int rings = 10;
constexpr int producers = 5;
constexpr auto patience = std::chrono::seconds(10);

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

// The node outside a pipeline, reporting switched off as its own run() does: the benchmark drives
// its handler directly, and a node without an id has nothing to report under.
struct QuietAggregation : tavk::node::internal::PipelineEventAggregation {
    QuietAggregation() {
        if (eventDispatcher) eventDispatcher->sendEvents = false;
    }
};

struct Result {
    double perSecond = 0;
    double dropped = 0;
};

Result aggregationWorker(const std::vector<std::vector<Message>>& events) {
    auto node = std::make_shared<QuietAggregation>();
    std::vector<tavk::Node::Input*> inputs;
    for (int n = 0; n < nodes; ++n) inputs.push_back(&node->inputs["node" + std::to_string(n)]);
    tavk::node::internal::PipelineEventHandler handler(inputs, 100, 1000, 16, nullptr);
    const auto start = Clock::now();
    handler.start();
    produce(events, [&](int n, const Message& msg) { inputs[n]->trySend(msg); });
    const auto deadline = Clock::now() + patience;
    while (std::any_of(inputs.begin(), inputs.end(), [](tavk::Node::Input* input) { return input->getSize() > 0; }) &&
           Clock::now() < deadline) {
        std::this_thread::yield();
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    handler.stop();
    if (const auto failure = handler.workerFailure()) std::rethrow_exception(failure);
    const double sent = static_cast<double>(nodes) * static_cast<double>(events[0].size());
    const double taken = static_cast<double>(handler.processedEvents());
    return {taken / elapsed.count(), 1.0 - taken / sent};
}

/// The same intake by hand: one thread takes each input's messages in turn (tryGet) and hands
/// each event to the same aggregator (processEvent) until `done` and the inputs are empty. What
/// a user could write with the same library in place of the worker's loop.
std::thread drainByHand(tavk::node::internal::PipelineEventHandler& handler, const std::vector<tavk::Node::Input*>& inputs,
                        const std::atomic<bool>& done, std::atomic<std::uint64_t>& taken) {
    return std::thread([&handler, &inputs, &done, &taken] {
        auto last = Clock::now();
        for (;;) {
            const bool finished = done.load();
            bool any = false;
            for (auto* input : inputs) {
                if (const auto message = input->tryGet<tavk::PipelineEvent>()) {
                    handler.processEvent(*message);
                    taken.fetch_add(1, std::memory_order_relaxed);
                    any = true;
                }
            }
            if (Clock::now() - last >= std::chrono::seconds(1)) {
                handler.updateStats();
                last = Clock::now();
            }
            if (!any) {
                if (finished) return;
                std::this_thread::yield();
            }
        }
    });
}

Result byHandSaturated(const std::vector<std::vector<Message>>& events) {
    auto node = std::make_shared<QuietAggregation>();
    std::vector<tavk::Node::Input*> inputs;
    for (int n = 0; n < nodes; ++n) inputs.push_back(&node->inputs["node" + std::to_string(n)]);
    tavk::node::internal::PipelineEventHandler handler({}, 100, 1000, 16, nullptr);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> taken{0};
    const auto start = Clock::now();
    auto worker = drainByHand(handler, inputs, done, taken);
    produce(events, [&](int n, const Message& msg) { inputs[n]->trySend(msg); });
    done = true;
    worker.join();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    const double sent = static_cast<double>(nodes) * static_cast<double>(events[0].size());
    return {static_cast<double>(taken) / elapsed.count(), 1.0 - static_cast<double>(taken) / sent};
}

// Where a drain runs: the draining thread alone on the last CPU, the thread that watches it on
// the first. On one CPU the watcher would often see a drain only once the scheduler let the
// drainer take all of it, and time nothing.
class DrainPlacement {
public:
    DrainPlacement() : cpus(benchsupport::allowedCpus()) {
        pinned = cpus.size() >= 2 && pthread_getaffinity_np(pthread_self(), sizeof saved, &saved) == 0;
        if (pinned) benchsupport::pinThisThread(cpus.front());
    }
    ~DrainPlacement() {
        if (pinned) pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
    }
    /// Runs `startDrainer`, whose new thread inherits the last CPU.
    template <class Start>
    void start(Start startDrainer) {
        if (pinned) benchsupport::pinThisThread(cpus.back());
        startDrainer();
        if (pinned) benchsupport::pinThisThread(cpus.front());
    }

private:
    std::vector<int> cpus;
    cpu_set_t saved;
    bool pinned = false;
};

// Seconds from the first event taken (`count` past `from`) to the last (`count` at `target`),
// waiting with a deadline: the draining thread's start, which swings with how soon the
// scheduler runs it, stays off the clock on both sides.
template <class Count>
double drainSeconds(Count count, std::uint64_t from, std::uint64_t target) {
    const auto deadline = Clock::now() + patience;
    while (count() == from && Clock::now() < deadline) std::this_thread::yield();
    const auto first = Clock::now();
    while (count() < target && Clock::now() < deadline) std::this_thread::yield();
    return std::chrono::duration<double>(Clock::now() - first).count();
}

// A slice's cost per event: the median of its batches', so that a batch during which another
// process took the drainer's CPU does not decide the slice.
double medianCost(std::vector<double> perEvent) {
    if (perEvent.empty()) return 0;
    std::sort(perEvent.begin(), perEvent.end());
    const std::size_t n = perEvent.size();
    return n % 2 == 1 ? perEvent[n / 2] : (perEvent[n / 2 - 1] + perEvent[n / 2]) / 2;
}

/// The inputs of one side of the drain figures: an aggregation node's 50 event inputs.
struct DrainInputs {
    DrainInputs() {
        for (int n = 0; n < nodes; ++n) inputs.push_back(&node->inputs["node" + std::to_string(n)]);
    }
    /// Fills every input with batch `b` (32 events per node); how many were accepted.
    std::uint64_t fill(const std::vector<std::vector<Message>>& events, std::size_t b) {
        std::uint64_t accepted = 0;
        for (int n = 0; n < nodes; ++n) {
            for (std::size_t i = 0; i < 32; ++i) accepted += inputs[n]->trySend(events[n][b * 32 + i]) ? 1 : 0;
        }
        return accepted;
    }
    std::shared_ptr<QuietAggregation> node = std::make_shared<QuietAggregation>();
    std::vector<tavk::Node::Input*> inputs;
};

/// The worker: started on full inputs, timed until it has taken what they hold (drainSeconds),
/// stopped. Seconds per event, or nothing for a batch too small to time.
std::optional<double> workerBatch(DrainInputs& side, tavk::node::internal::PipelineEventHandler& handler,
                                  DrainPlacement& placement, const std::vector<std::vector<Message>>& events,
                                  std::size_t b) {
    const auto before = handler.processedEvents();
    const auto accepted = side.fill(events, b);
    placement.start([&] { handler.start(); });
    const double seconds = drainSeconds([&] { return handler.processedEvents(); }, before, before + accepted);
    handler.stop();
    if (const auto failure = handler.workerFailure()) std::rethrow_exception(failure);
    const auto taken = handler.processedEvents() - before;
    if (taken < 2) return std::nullopt;
    return seconds / static_cast<double>(taken - 1);  // from the first event taken to the last
}

/// The same batch drained by hand (drainByHand) into `handler`.
std::optional<double> byHandBatch(DrainInputs& side, tavk::node::internal::PipelineEventHandler& handler,
                                  DrainPlacement& placement, const std::vector<std::vector<Message>>& events,
                                  std::size_t b) {
    const auto accepted = side.fill(events, b);
    std::atomic<bool> done{true};
    std::atomic<std::uint64_t> count{0};
    std::thread loop;
    // Watched through the aggregator's own count, as the worker is: that count sits next to the
    // lock taken per event, and a watcher reading it pulls their cache line from the drainer.
    // Watched through a count of its own, the loop by hand was spared that, and some stretches
    // of the worker's rounds ran a quarter over it.
    const auto before = handler.processedEvents();
    placement.start([&] { loop = drainByHand(handler, side.inputs, done, count); });
    const double seconds = drainSeconds([&] { return handler.processedEvents(); }, before, before + accepted);
    loop.join();
    if (count < 2) return std::nullopt;
    return seconds / static_cast<double>(count - 1);
}

/// The worker alone: every input filled to its 32 slots while it is stopped, then started and
/// timed until it has taken what they hold; no producer competes for the queue locks. Seconds
/// per event, the median over the batches. A worker left running between batches took part
/// of each batch while the inputs were being filled, off the clock, by a share that changed
/// from run to run.
double drainCost(const std::vector<std::vector<Message>>& events) {
    DrainInputs side;
    tavk::node::internal::PipelineEventHandler handler(side.inputs, 100, 1000, 16, nullptr);
    DrainPlacement placement;
    std::vector<double> perEvent;
    for (std::size_t b = 0; b < events[0].size() / 32; ++b) {
        if (const auto cost = workerBatch(side, handler, placement, events, b)) perEvent.push_back(*cost);
    }
    return medianCost(std::move(perEvent));
}

struct DrainRound {
    double worker = 0;
    double byHand = 0;
};

/// The worker and the loop by hand on the same batches, one batch of each in turn (the order
/// alternating), each side with inputs and an aggregator of its own: a batch lasts a fraction
/// of a millisecond, and the machine's moments fall on both sides alike. Each side's cost per
/// event is the median of its batches', so that a batch during which another process took the
/// drainer's CPU does not decide the round.
DrainRound drainRound(const std::vector<std::vector<Message>>& events) {
    DrainInputs workerSide, handSide;
    tavk::node::internal::PipelineEventHandler worker(workerSide.inputs, 100, 1000, 16, nullptr);
    tavk::node::internal::PipelineEventHandler byHand({}, 100, 1000, 16, nullptr);
    DrainPlacement placement;
    std::vector<double> workerCosts, handCosts;
    for (std::size_t b = 0; b < events[0].size() / 32; ++b) {
        const auto runWorker = [&] {
            if (const auto cost = workerBatch(workerSide, worker, placement, events, b)) workerCosts.push_back(*cost);
        };
        const auto runByHand = [&] {
            if (const auto cost = byHandBatch(handSide, byHand, placement, events, b)) handCosts.push_back(*cost);
        };
        if (b % 2 == 0) {
            runWorker();
            runByHand();
        } else {
            runByHand();
            runWorker();
        }
    }
    return {medianCost(std::move(workerCosts)), medianCost(std::move(handCosts))};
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
    const int pairs = argc > 1 && argv[1][0] != '-' ? std::atoi(argv[1]) : 1000;
    benchsupport::Bench bench(argc, argv, "event_aggregation_bench", 4);
    const auto events = makeEvents(pairs);
    bench.note("%d nodes x %d rings, %d events per node, %d producer threads on both sides", nodes, rings, 2 * pairs,
               producers);
    // Cost per event taken: a worker that drops events at its inputs is charged for the ones it took.
    Result worker;
    bench.cost("aggregation worker, saturated, cost per event", "plain mutex/cv queue, 1 consumer",
               [&] {
                   worker = aggregationWorker(events);
                   return 1.0 / worker.perSecond;
               },
               [&] { return 1.0 / plainQueue(events).perSecond; }, benchsupport::noGoal());
    bench.note("aggregation worker %.0f events/s, dropped at the 32-slot inputs: %.1f%% (last round)", worker.perSecond,
               100.0 * worker.dropped);
    // Against the same work by hand the rounds are four interleaved slices of a quarter of the
    // events each: a saturated worker's cost per event taken swings with how five producers and
    // the worker share the cores from moment to moment.
    const auto quarter = makeEvents(std::max(pairs / 4, 32));
    Result hand;
    bench.interleavedCost("aggregation worker, saturated, cost per event", "the same inputs taken and aggregated by hand", 4,
                          [&] { return 1.0 / aggregationWorker(quarter).perSecond; },
                          [&] {
                              hand = byHandSaturated(quarter);
                              return 1.0 / hand.perSecond;
                          },
                          benchsupport::atMost(1.2));
    bench.note("by hand %.0f events/s, dropped %.1f%% (last round)", hand.perSecond, 100.0 * hand.dropped);
    bench.cost("aggregation worker draining full inputs, per event", "plain mutex/cv queue, 1 consumer",
               [&] { return drainCost(events); }, [&] { return 1.0 / plainQueue(events).perSecond; },
               benchsupport::noGoal());
    // One round drains every batch on both sides in turn (drainRound); its ratio is the two
    // medians' whichever side the rounds call first.
    DrainRound drain;
    bench.compare("aggregation worker draining full inputs, per event", "the same inputs drained and aggregated by hand",
                  [&] {
                      drain = drainRound(events);
                      return drain.worker;
                  },
                  [&] { return drain.byHand; }, benchsupport::atMost(1.2),
                  [&](double, double) { return drain.byHand > 0 ? drain.worker / drain.byHand : 0; });
    return bench.finish();
}
