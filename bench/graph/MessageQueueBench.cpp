// Cost of one message handed from a producer thread to a consumer through a MessageQueue,
// against the smallest correct bounded blocking deque (mutex, two condition variables) moving
// the same messages in the same run. Goal: at most 1.2x the plain queue's cost.
// Usage: message_queue_bench [messages per slice, default 10000, 100000 at capacity 1024: about 20 ms]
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
    // Messages per slice: enough that a slice takes about 20 ms, so one preemption of a few
    // milliseconds on a shared machine is a small part of it (a hand-off at capacity 1024 takes
    // a fifth of a microsecond, one at capacity 3 several). At capacity 1024 a slice's time also
    // depends on how often the consumer catches up and sleeps or the producer fills the queue,
    // which each slice settles anew on either side (13 to 21 ms for the same queue and
    // messages): there, twice the slices a round. Slices of a quarter of the messages moved the
    // median towards 1, a slice's start (alike on both sides) weighing more in it.
    const long given = argc > 1 && argv[1][0] != '-' ? std::atol(argv[1]) : 0;
    benchsupport::Bench bench(argc, argv, "message_queue_bench", 3);
    bench.note("one producer, one consumer on two fixed CPUs on both sides, each side's threads and queue kept from "
               "slice to slice");
    for (const unsigned capacity : {3U, 8U, 1024U}) {
        const long count = given > 0 ? given : capacity > 100 ? 100000 : 10000;
        const int slices = capacity > 100 ? 16 : 8;
        // Both sides' producers and queues are made once per capacity and kept, the consumer on
        // its CPU throughout.
        const benchsupport::ConsumerCpu consumer;
        const auto subject = std::make_unique<benchsupport::HandOffPair<tavk::MessageQueue>>(capacity, true);
        const auto plain = std::make_unique<benchsupport::HandOffPair<PlainQueue>>(capacity);
        bench.interleavedCost(
            "MessageQueue hand-off, capacity " + std::to_string(capacity), "plain mutex/cv deque", slices,
            [&] { return subject->slice(count); }, [&] { return plain->slice(count); }, benchsupport::atMost(1.2));
        bench.note("%d interleaved slices of %ld messages a side a round", slices, count);
    }
    return bench.finish();
}
