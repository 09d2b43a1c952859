// Cost of one message handed from a producer thread to a consumer through a MessageQueue,
// against the smallest correct bounded blocking deque (mutex, two condition variables) moving
// the same messages in the same run. Goal: at most 1.2x the plain queue's cost.
// Usage: message_queue_bench [messages per round] [rounds]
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
    const long count = argc > 1 ? std::atol(argv[1]) : 50000;
    benchsupport::Bench bench(argc, argv, "message_queue_bench", 3);
    bench.note("%ld messages per round, one producer, one consumer on both sides", count);
    for (const unsigned capacity : {3U, 8U, 1024U}) {
        bench.cost(
            "MessageQueue hand-off, capacity " + std::to_string(capacity), "plain mutex/cv deque",
            [&] {
                tavk::MessageQueue queue(capacity, true);
                return benchsupport::handOff(queue, count);
            },
            [&] {
                PlainQueue plain(capacity);
                return benchsupport::handOff(plain, count);
            },
            benchsupport::atMost(1.2));
    }
    return bench.finish();
}
