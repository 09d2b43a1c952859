// Groups per second of a host Sync node over three inputs fed at full rate, next to a plain
// loop that takes one message from each of three MessageQueues and builds the same
// MessageGroup, in the same run. Both sides get the same messages from three feeder threads
// into blocking queues of the same size, the Sync's inputs looked up once as the loop holds its
// queues, and both hand each group to an output queue of one whose callback counts it (the
// Sync's own output, and one the loop sends to). A round is forty-eight short slices of each
// side, interleaved, so that the scheduler's moods on a shared machine (five threads hand
// messages along) fall on both sides alike; its ratio is their summed times. With four or more
// CPUs to choose from, the feeders run on the first three and the consumer (the Sync node's
// thread, or the loop's) on the fourth, on both sides: left to the scheduler, a feeder
// sometimes shared its consumer's core and sometimes not, and the rate changed fourfold with
// that; a consumer left to roam swung the rounds' ratios over a third of their value. Apart,
// every hand-over wakes a thread on another CPU and single slices swing with how fast those
// wakes land: with sixteen slices a round, one run's rounds lay up to 0.36 apart; with
// forty-eight, 0.09-0.17.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/Pinning.hpp"
#include "../support/Rules.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/node/Sync.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int GROUPS = 1250;  // per slice
constexpr int SLICES = 48;
constexpr unsigned QUEUE = 16;
const char* const NAMES[3] = {"a", "b", "c"};

// Message i of every input carries the same timestamp, so every set is in sync at once.
std::vector<std::vector<std::shared_ptr<tavk::Buffer>>> makeMessages() {
    std::vector<std::vector<std::shared_ptr<tavk::Buffer>>> inputs(3);
    for (auto& messages : inputs) {
        messages.reserve(GROUPS);
        for (int i = 0; i < GROUPS; ++i) {
            auto buffer = std::make_shared<tavk::Buffer>();
            buffer->setTimestamp(tavk::Buffer::SteadyTime(std::chrono::milliseconds(i)));
            buffer->setSequenceNum(i);
            messages.push_back(std::move(buffer));
        }
    }
    return inputs;
}

template <class Send>
std::vector<std::thread> feed(const std::vector<int>& cpus,
                              const std::vector<std::vector<std::shared_ptr<tavk::Buffer>>>& inputs, Send send) {
    // Feeder k runs on the k-th CPU when there are four or more, the same on both sides, so
    // that no side gets a placement the other does not.
    std::vector<std::thread> feeders;
    for (int k = 0; k < 3; ++k) {
        feeders.emplace_back([&cpus, &inputs, send, k] {
            if (cpus.size() >= 4) benchsupport::pinThisThread(cpus[static_cast<std::size_t>(k)]);
            for (const auto& message : inputs[k]) send(k, message);
        });
    }
    return feeders;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "sync_bench", 1);
    // The process's CPUs, read before this thread is pinned: read after, they would be that one
    // CPU alone, and the feeders, left unpinned, would share it with the consumer.
    const auto cpus = benchsupport::allowedCpus();
    // The consumer's CPU: this thread's, which the Sync node's thread takes over when the
    // pipeline starts it.
    if (cpus.size() >= 4) benchsupport::pinThisThread(cpus[3]);
    // Subject: a host Sync whose groups are counted as they leave it.
    tavk::Pipeline pipeline(false);
    auto sync = pipeline.create<tavk::node::Sync>();
    sync->setRunOnHost(true);
    for (const auto* name : NAMES) {
        sync->inputs[name].setBlocking(true);
        sync->inputs[name].setMaxSize(QUEUE);
    }
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    int groups = 0;
    const auto countGroup = [&](std::shared_ptr<tavk::ADatatype>) {
        std::lock_guard<std::mutex> lock(doneMutex);
        if (++groups == GROUPS) doneChanged.notify_all();
    };
    auto out = sync->out.createOutputQueue(1, false);
    out->addCallback(countGroup);
    pipeline.start();
    // The inputs looked up once, as the baseline holds its queues.
    std::vector<tavk::Node::Input*> syncInputs;
    for (const auto* name : NAMES) syncInputs.push_back(&sync->inputs[name]);

    const auto subject = [&] {
        const auto inputs = makeMessages();
        {
            std::lock_guard<std::mutex> lock(doneMutex);
            groups = 0;
        }
        const auto start = Clock::now();
        auto feeders = feed(cpus, inputs, [&](int k, const auto& m) { syncInputs[k]->send(m); });
        {
            std::unique_lock<std::mutex> lock(doneMutex);
            doneChanged.wait(lock, [&] { return groups == GROUPS; });
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& f : feeders) f.join();
        return seconds;
    };

    // Baseline: the same three feeders into plain queues, one consumer building the groups and
    // sending them to an output queue like the Sync's.
    std::vector<std::shared_ptr<tavk::MessageQueue>> queues;
    for (int k = 0; k < 3; ++k) queues.push_back(std::make_shared<tavk::MessageQueue>(QUEUE, true));
    auto loopOut = std::make_shared<tavk::MessageQueue>(1, false);
    loopOut->addCallback(countGroup);
    const auto baseline = [&] {
        const auto inputs = makeMessages();
        {
            std::lock_guard<std::mutex> lock(doneMutex);
            groups = 0;
        }
        const auto start = Clock::now();
        auto feeders = feed(cpus, inputs, [&](int k, const auto& m) { queues[k]->send(m); });
        for (int i = 0; i < GROUPS; ++i) {
            auto group = std::make_shared<tavk::MessageGroup>();
            std::shared_ptr<tavk::Buffer> newest;
            for (int k = 0; k < 3; ++k) {
                auto message = queues[k]->get<tavk::Buffer>();
                if (!newest || message->getTimestamp() >= newest->getTimestamp()) newest = message;
                group->add(NAMES[k], message);
            }
            group->setBufferMetadataFrom(newest.get());
            loopOut->send(group);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& f : feeders) f.join();
        return seconds;
    };

    // Throughput ratio: baseline time over Sync time for the same groups.
    double syncSeconds = 0, loopSeconds = 0;
    bench.interleavedThroughput(
        "Sync groups over 3 inputs, 3 feeders", "plain 3-queue loop, 3 feeders", SLICES,
        [&] { return syncSeconds = subject(); }, [&] { return loopSeconds = baseline(); }, benchsupport::atLeast(0.8));
    pipeline.stop();
    bench.note("Sync over 3 inputs: %.0f groups/s; plain 3-queue loop: %.0f groups/s (last slice)",
               GROUPS / syncSeconds, GROUPS / loopSeconds);
    return bench.finish();
}
