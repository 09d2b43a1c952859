// Messages per second through a MessageQueue between two threads, against a plain
// mutex/condition-variable deque measured in the same run. Goal: at most 1.5x the plain
// queue's cost per message.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"

namespace {

using Message = std::shared_ptr<tavk::ADatatype>;

// The limit: the smallest correct bounded blocking queue.
class PlainQueue {
public:
    explicit PlainQueue(std::size_t capacity) : capacity(capacity) {}
    void send(const Message& msg) {
        std::unique_lock<std::mutex> lock(mutex);
        notFull.wait(lock, [&] { return items.size() < capacity; });
        items.push_back(msg);
        lock.unlock();
        notEmpty.notify_all();
    }
    Message get() {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [&] { return !items.empty(); });
        Message msg = std::move(items.front());
        items.pop_front();
        lock.unlock();
        notFull.notify_all();
        return msg;
    }

private:
    std::size_t capacity;
    std::deque<Message> items;
    std::mutex mutex;
    std::condition_variable notFull, notEmpty;
};

template <class Queue>
double messagesPerSecond(Queue& queue, long count) {
    const auto msg = std::make_shared<tavk::Buffer>();
    const auto start = std::chrono::steady_clock::now();
    std::thread producer([&] {
        for(long i = 0; i < count; ++i) queue.send(msg);
    });
    for(long i = 0; i < count; ++i) {
        if(!queue.get()) std::abort();
    }
    producer.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(count) / elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 300000;
    constexpr int rounds = 5;
    std::printf("%-10s %16s %16s %10s\n", "capacity", "MessageQueue/s", "plain deque/s", "cost ratio");
    bool withinGoal = true;
    for(const unsigned capacity : {3U, 8U, 1024U}) {
        double bestQueue = 0;
        double bestPlain = 0;
        // Alternate the two so machine noise hits both alike; keep each one's best round.
        for(int round = 0; round < rounds; ++round) {
            tavk::MessageQueue queue(capacity, true);
            bestQueue = std::max(bestQueue, messagesPerSecond(queue, count));
            PlainQueue plain(capacity);
            bestPlain = std::max(bestPlain, messagesPerSecond(plain, count));
        }
        const double ratio = bestPlain / bestQueue;
        withinGoal = withinGoal && ratio <= 1.5;
        std::printf("%-10u %16.0f %16.0f %9.2fx\n", capacity, bestQueue, bestPlain, ratio);
    }
    std::printf("goal (cost ratio <= 1.5x): %s\n", withinGoal ? "met" : "NOT met");
    return 0;
}
