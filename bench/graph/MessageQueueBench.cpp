// Cost of one message handed from a producer thread to a consumer through a MessageQueue,
// against the smallest correct bounded blocking deque (mutex, two condition variables) moving
// the same messages in the same run. Goal: at most 1.2x the plain queue's cost.
// Usage: message_queue_bench [messages per slice, default 10000, 50000 at capacity 1024]
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "../support/Rules.hpp"
#include "../support/QueueHandOff.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"

namespace {

using Message = std::shared_ptr<tavk::ADatatype>;

class PlainQueue {
public:
    explicit PlainQueue(std::size_t capacity) : capacity(capacity) {}
    void send(const Message& msg) {
        std::unique_lock<std::mutex> lock(mutex);
        notFull.wait(lock, [&] { return items.size() < capacity; });
        items.push_back(msg);
        lock.unlock();
        notEmpty.notify_one();
    }
    Message get() {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [&] { return !items.empty(); });
        Message msg = std::move(items.front());
        items.pop_front();
        lock.unlock();
        notFull.notify_one();
        return msg;
    }

private:
    std::size_t capacity;
    std::deque<Message> items;
    std::mutex mutex;
    std::condition_variable notFull, notEmpty;
};

}  // namespace

int main(int argc, char** argv) {
    // Messages per slice: enough that a slice takes over 10 ms, so one preemption of a few
    // milliseconds on a shared machine is a small part of it (a hand-off at capacity 1024 takes
    // a fifth of a microsecond, one at capacity 3 several). At capacity 1024 a hand-off runs
    // for tens of milliseconds at a time in one of two paces (the consumer mostly waiting on an
    // empty queue, or the producer on a full one), and either queue can keep one pace for a few
    // slices: twice the slices of half the length put several of those spells in every round.
    const long given = argc > 1 && argv[1][0] != '-' ? std::atol(argv[1]) : 0;
    benchsupport::Bench bench(argc, argv, "message_queue_bench", 3);
    bench.note("8 interleaved slices of each side a round (16 at capacity 1024), one producer, one consumer on two "
               "fixed CPUs on both sides");
    for (const unsigned capacity : {3U, 8U, 1024U}) {
        const bool large = capacity > 100;
        const long count = given > 0 ? given : large ? 50000 : 10000;
        const int slices = large ? 16 : 8;
        bench.interleavedCost(
            "MessageQueue hand-off, capacity " + std::to_string(capacity), "plain mutex/cv deque", slices,
            [&] {
                tavk::MessageQueue queue(capacity, true);
                return benchsupport::handOff(queue, count, true);
            },
            [&] {
                PlainQueue plain(capacity);
                return benchsupport::handOff(plain, count, true);
            },
            benchsupport::atMost(1.2));
        bench.note("%ld messages a slice", count);
    }
    return bench.finish();
}
