// Blocking, dropping and closing rules of LockingQueue and MessageQueue, across threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tavk/pipeline/LockingQueue.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"

using namespace std::chrono_literals;
using tavk::ADatatype;
using tavk::Buffer;
using tavk::LockingQueue;
using tavk::LockingQueueState;
using tavk::MessageQueue;

namespace {

struct Report {
    LockingQueueState state;
    std::size_t size;
    bool operator==(const Report&) const = default;
};

struct Recorder {
    std::vector<Report> reports;
    LockingQueue<int>::PushCallback callback() {
        return [this](LockingQueueState state, std::size_t size) { reports.push_back({state, size}); };
    }
};

std::vector<int> drain(LockingQueue<int>& queue) {
    std::vector<int> out;
    queue.consumeAll([&](int& v) { out.push_back(v); });
    return out;
}

std::shared_ptr<Buffer> buffer(std::int64_t seq) {
    auto b = std::make_shared<Buffer>();
    b->setSequenceNum(seq);
    return b;
}

std::int64_t seqOf(const std::shared_ptr<ADatatype>& msg) {
    return std::dynamic_pointer_cast<Buffer>(msg)->getSequenceNum();
}

// Waits (briefly) until `condition` holds; the test fails later if it never does.
template <class F>
void eventually(F condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
}

}  // namespace

// Five pushes of 1..5 into a queue of the given kind: what stays, and what each push reports.
TEST(LockingQueue, PushRulesTable) {
    struct Case {
        const char* name;
        unsigned maxSize;
        bool blocking;
        std::vector<int> kept;
        std::vector<Report> reports;
    };
    using S = LockingQueueState;
    const std::vector<Case> cases = {
        {"non-blocking drops oldest",
         3,
         false,
         {3, 4, 5},
         {{S::OK, 1}, {S::OK, 2}, {S::OK, 3}, {S::OK, 3}, {S::OK, 3}}},
        {"size 0 non-blocking keeps nothing", 0, false, {}, {}},
        {"size 0 blocking keeps nothing", 0, true, {}, {}},
        {"roomy blocking keeps all",
         8,
         true,
         {1, 2, 3, 4, 5},
         {{S::OK, 1}, {S::OK, 2}, {S::OK, 3}, {S::OK, 4}, {S::OK, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockingQueue<int> queue(c.maxSize, c.blocking);
        Recorder recorder;
        for (int v = 1; v <= 5; ++v) EXPECT_TRUE(queue.push(v, recorder.callback()));
        EXPECT_EQ(drain(queue), c.kept);
        EXPECT_EQ(recorder.reports, c.reports);
    }
}

TEST(LockingQueue, BlockingPushWaitsUntilReaderMakesRoom) {
    LockingQueue<int> queue(1, true);
    std::vector<Report> reports;
    std::mutex reportsMutex;
    const auto callback = [&](LockingQueueState s, std::size_t n) {
        std::lock_guard<std::mutex> lock(reportsMutex);
        reports.push_back({s, n});
    };
    ASSERT_TRUE(queue.push(1, callback));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        EXPECT_TRUE(queue.push(2, callback));
        done = true;
    });
    eventually([&] {
        std::lock_guard<std::mutex> lock(reportsMutex);
        return reports.size() == 2;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done);  // still waiting for room
    int out = 0;
    ASSERT_TRUE(queue.waitAndPop(out));
    EXPECT_EQ(out, 1);
    writer.join();
    EXPECT_EQ(drain(queue), std::vector<int>{2});
    const std::vector<Report> expected{
        {LockingQueueState::OK, 1}, {LockingQueueState::BLOCKED, 1}, {LockingQueueState::OK, 1}};
    EXPECT_EQ(reports, expected);
}

TEST(LockingQueue, TimedPushOnFullQueueReportsBlockedThenTimedOut) {
    LockingQueue<int> queue(1, true);
    Recorder recorder;
    ASSERT_TRUE(queue.push(1, recorder.callback()));
    EXPECT_FALSE(queue.tryWaitAndPush(2, 30ms, recorder.callback()));
    EXPECT_FALSE(queue.tryWaitAndPush(3, 0ms, recorder.callback()));
    const std::vector<Report> expected{{LockingQueueState::OK, 1},
                                       {LockingQueueState::BLOCKED, 1},
                                       {LockingQueueState::TIMED_OUT, 1},
                                       {LockingQueueState::BLOCKED, 1},
                                       {LockingQueueState::TIMED_OUT, 1}};
    EXPECT_EQ(recorder.reports, expected);
    EXPECT_EQ(drain(queue), std::vector<int>{1});
}

TEST(LockingQueue, ShutdownEndsWaitsButLeavesElementsForTryPop) {
    LockingQueue<int> full(1, true);
    LockingQueue<int> empty(4, true);
    const auto nop = [](LockingQueueState, std::size_t) {};
    ASSERT_TRUE(full.push(1, nop));
    auto writer = std::async(std::launch::async, [&] { return full.push(2, nop); });
    auto reader = std::async(std::launch::async, [&] {
        int v = 0;
        return empty.waitAndPop(v);
    });
    std::this_thread::sleep_for(20ms);
    full.shutdown();
    empty.shutdown();
    EXPECT_FALSE(writer.get());
    EXPECT_FALSE(reader.get());

    int v = 0;
    EXPECT_FALSE(full.waitAndPop(v));  // shut down: waits refuse even with an element queued
    EXPECT_EQ(drain(full), std::vector<int>{1});
    EXPECT_FALSE(full.consumeAll([](int&) {}));
}

TEST(LockingQueue, SmallerMaxSizeDropsOnlyAtNextPush) {
    LockingQueue<int> queue(8, false);
    const auto nop = [](LockingQueueState, std::size_t) {};
    for (int v = 1; v <= 4; ++v) queue.push(v, nop);
    queue.setMaxSize(1);
    EXPECT_EQ(queue.getSize(), 4U);
    queue.push(5, nop);
    EXPECT_EQ(drain(queue), std::vector<int>{5});
}

TEST(LockingQueue, LargerMaxSizeLetsAWaitingWriterIn) {
    LockingQueue<int> queue(1, true);
    const auto nop = [](LockingQueueState, std::size_t) {};
    ASSERT_TRUE(queue.push(1, nop));
    auto writer = std::async(std::launch::async, [&] { return queue.push(2, nop); });
    std::this_thread::sleep_for(20ms);
    queue.setMaxSize(2);
    EXPECT_TRUE(writer.get());  // no reader ever makes room: only the new size can
    EXPECT_EQ(drain(queue), (std::vector<int>{1, 2}));
}

TEST(LockingQueue, CopyIsIndependent) {
    LockingQueue<int> queue(5, false);
    const auto nop = [](LockingQueueState, std::size_t) {};
    queue.push(1, nop);
    queue.push(2, nop);
    LockingQueue<int> copy(queue);
    copy.shutdown();
    EXPECT_FALSE(queue.isDestroyed());
    EXPECT_EQ(copy.getMaxSize(), 5U);
    EXPECT_FALSE(copy.getBlocking());
    EXPECT_EQ(drain(copy), (std::vector<int>{1, 2}));
    EXPECT_EQ(drain(queue), (std::vector<int>{1, 2}));
}

// Elements of the model runs: plain numbers, or shared pointers whose use counts tell whether the
// queue still holds an element it dropped or handed out.
int valueOf(int v) { return v; }
int valueOf(const std::shared_ptr<const int>& p) { return p ? *p : -1; }

template <class T>
std::vector<int> drainValues(LockingQueue<T>& queue) {
    std::vector<int> out;
    queue.consumeAll([&](T& v) { out.push_back(valueOf(v)); });
    return out;
}

// A long run of pushes and pops against a plain deque model: the elements keep their order while
// the storage wraps around, grows with elements on both sides of its end, drops the oldest, and
// is copied or drained mid-way. `make` turns a number into an element; `check` runs after every
// step with the model and the count of elements made so far.
template <class T, class Make, class Check>
void runAgainstModel(unsigned maxSize, Make make, Check check) {
    const auto nop = [](LockingQueueState, std::size_t) {};
    LockingQueue<T> queue(maxSize, false);
    std::deque<T> model;
    const auto values = [](const std::deque<T>& elements) {
        std::vector<int> out;
        for (const auto& e : elements) out.push_back(valueOf(e));
        return out;
    };
    unsigned seed = 12345;
    int next = 0;
    for (int step = 0; step < 4000; ++step) {
        seed = seed * 1103515245U + 12345U;
        const unsigned roll = (seed >> 16) % 100;
        // Bursts of pushes then of pops, so the count sweeps up and down across sizes.
        const bool pushing = (step / 64) % 2 == 0 ? roll < 80 : roll < 25;
        if (pushing) {
            const T element = make(next++);
            ASSERT_TRUE(queue.push(element, nop));
            if (model.size() >= maxSize) model.pop_front();
            model.push_back(element);
        } else {
            T out{};
            const bool got = queue.tryPop(out);
            ASSERT_EQ(got, !model.empty());
            if (got) {
                ASSERT_EQ(valueOf(out), valueOf(model.front()));
                model.pop_front();
            }
        }
        ASSERT_EQ(queue.getSize(), model.size());
        ASSERT_NO_FATAL_FAILURE(check(model, next));
        if (step % 997 == 0) {
            LockingQueue<T> copy(queue);
            ASSERT_EQ(drainValues(copy), values(model));
        }
    }
    EXPECT_EQ(drainValues(queue), values(model));
    model.clear();
    ASSERT_NO_FATAL_FAILURE(check(model, next));
    ASSERT_TRUE(queue.push(make(-1), nop));  // usable after a drain
    EXPECT_EQ(drainValues(queue), std::vector<int>{-1});
}

TEST(LockingQueue, OrderHoldsAcrossWrapGrowthDropsAndCopies) {
    for (const unsigned maxSize : {3U, 8U, 13U, 100000U}) {
        SCOPED_TRACE(maxSize);
        runAgainstModel<int>(maxSize, [](int v) { return v; }, [](const std::deque<int>&, int) {});
    }
}

// The same run with shared pointers: an element lives exactly while the model holds it, once in
// the model and once in the queue, so a slot that keeps a dropped, popped or drained message
// alive (or a stray copy of one) shows in the use counts.
TEST(LockingQueue, ReleasesEveryElementItDropsOrHandsOut) {
    using Element = std::shared_ptr<const int>;
    for (const unsigned maxSize : {3U, 8U, 13U, 100000U}) {
        SCOPED_TRACE(maxSize);
        std::vector<std::weak_ptr<const int>> made;
        const auto make = [&](int v) {
            auto element = std::make_shared<const int>(v);
            if (v >= 0) made.push_back(element);
            return element;
        };
        // Pops and drops both take the oldest, so the model holds the newest elements made.
        const auto check = [&](const std::deque<Element>& model, int count) {
            ASSERT_EQ(made.size(), static_cast<std::size_t>(count));
            const std::size_t firstHeld = made.size() - model.size();
            for (std::size_t i = 0; i < made.size(); ++i) {
                const long expected = i >= firstHeld ? 2 : 0;
                ASSERT_EQ(made[i].use_count(), expected) << "element " << i;
            }
        };
        runAgainstModel<Element>(maxSize, make, check);
    }
}

// Timed waits count as waiters too: a push must wake a timed reader, a pop a timed writer.
TEST(LockingQueue, TimedWaitersAreWokenByTheOtherSide) {
    const auto nop = [](LockingQueueState, std::size_t) {};
    LockingQueue<int> empty(4, true);
    auto reader = std::async(std::launch::async, [&] {
        int v = 0;
        const auto start = std::chrono::steady_clock::now();
        const bool got = empty.tryWaitAndPop(v, 60s);
        return std::make_pair(got && v == 7, std::chrono::steady_clock::now() - start);
    });
    LockingQueue<int> full(1, true);
    ASSERT_TRUE(full.push(1, nop));
    auto writer = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        const bool pushed = full.tryWaitAndPush(2, 60s, nop);
        return std::make_pair(pushed, std::chrono::steady_clock::now() - start);
    });
    std::this_thread::sleep_for(20ms);  // both are most likely waiting by now
    ASSERT_TRUE(empty.push(7, nop));
    int out = 0;
    ASSERT_TRUE(full.waitAndPop(out));
    const auto [gotIt, readerTook] = reader.get();
    const auto [pushedIt, writerTook] = writer.get();
    EXPECT_TRUE(gotIt);
    EXPECT_TRUE(pushedIt);
    // Woken, not timed out: far below the minute either would wait.
    EXPECT_LT(readerTook, 30s);
    EXPECT_LT(writerTook, 30s);
    EXPECT_EQ(drain(full), std::vector<int>{2});
}

// A burst wakes every waiter it has an element or a slot for, though the waiters woken by its
// first pushes are not back under the lock yet when the later ones come; timed waiters that
// keep timing out meanwhile must not make a push believe a blocked thread is already woken.
TEST(LockingQueue, BurstsWakeEveryBlockedReaderAndWriter) {
    const auto nop = [](LockingQueueState, std::size_t) {};
    constexpr int waiters = 8;
    for (const bool churn : {false, true}) {
        SCOPED_TRACE(churn ? "beside timed readers that keep timing out" : "blocked threads only");
        LockingQueue<int> empty(64, true);
        std::atomic<bool> stop{false};
        std::atomic<int> churnTook{0};
        std::vector<std::thread> churners;
        for (int i = 0; churn && i < 2; ++i) {
            churners.emplace_back([&] {
                while (!stop) {
                    int v = 0;
                    if (empty.tryWaitAndPop(v, 1ms)) ++churnTook;
                }
            });
        }
        std::vector<std::future<int>> readers;
        for (int i = 0; i < waiters; ++i)
            readers.push_back(std::async(std::launch::async, [&] {
                int v = -1;
                return empty.waitAndPop(v) ? v : -1;
            }));
        std::this_thread::sleep_for(20ms);  // most likely all waiting by now
        // One element per blocked reader, and one more for each the churners took meanwhile.
        int pushed = 0;
        for (; pushed < waiters; ++pushed) ASSERT_TRUE(empty.push(pushed, nop));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (auto& reader : readers) {
            while (reader.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
                if (pushed < waiters + churnTook) {
                    ASSERT_TRUE(empty.push(pushed++, nop));
                }
            }
            if (reader.wait_for(0s) != std::future_status::ready) {
                ADD_FAILURE() << "a reader was never woken";
                empty.shutdown();  // lets the threads end
            }
            EXPECT_GE(reader.get(), 0);
        }
        stop = true;
        for (auto& t : churners) t.join();
    }

    LockingQueue<int> full(1, true);
    ASSERT_TRUE(full.push(-1, nop));
    std::vector<std::future<bool>> writers;
    for (int i = 0; i < waiters; ++i)
        writers.push_back(std::async(std::launch::async, [&, i] { return full.push(i, nop); }));
    std::this_thread::sleep_for(20ms);
    // Each pop makes room for one writer; the pops follow each other as fast as the writers fill
    // the slot again.
    std::vector<int> popped;
    for (int i = 0; i <= waiters; ++i) {
        int v = 0;
        if (!full.tryWaitAndPop(v, 30s)) {
            ADD_FAILURE() << "a writer was never woken";
            full.shutdown();
            break;
        }
        popped.push_back(v);
    }
    for (auto& writer : writers) EXPECT_TRUE(writer.get());
    std::sort(popped.begin(), popped.end());
    ASSERT_EQ(popped.size(), waiters + 1U);
    EXPECT_EQ(popped.front(), -1);
    EXPECT_EQ(popped.back(), waiters - 1);
}

// ------------------------------------------------------------------------------- MessageQueue

TEST(MessageQueue, SendRulesTable) {
    struct Case {
        const char* name;
        unsigned maxSize;
        bool blocking;
        std::vector<std::int64_t> kept;
        bool lastTrySendAccepted;
    };
    const std::vector<Case> cases = {
        {"non-blocking keeps newest", 2, false, {3, 4}, true},
        {"size 0 drops everything", 0, true, {}, true},
        {"blocking refuses trySend when full", 3, true, {1, 2, 3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageQueue queue(c.maxSize, c.blocking);
        int seen = 0;
        queue.addCallback([&] { ++seen; });
        for (int i = 1; i <= 3; ++i) EXPECT_TRUE(queue.trySend(buffer(i)));
        EXPECT_EQ(queue.trySend(buffer(4)), c.lastTrySendAccepted);
        EXPECT_EQ(seen, 4);  // callbacks see every send, also those that are dropped or refused
        std::vector<std::int64_t> kept;
        for (const auto& msg : queue.tryGetAll<ADatatype>()) kept.push_back(seqOf(msg));
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(MessageQueue, BlockingSendWaitsWhileFull) {
    MessageQueue queue(1, true);
    queue.send(buffer(1));
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        queue.send(buffer(2));
        sent = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(sent);
    EXPECT_EQ(seqOf(queue.get()), 1);
    sender.join();
    EXPECT_EQ(seqOf(queue.get()), 2);
    EXPECT_TRUE(queue.send(buffer(3), 0ms));
    EXPECT_FALSE(queue.send(buffer(4), 20ms));  // full: gives up after the timeout
}

TEST(MessageQueue, CallbacksRunInSenderThreadBeforeMessageIsVisible) {
    MessageQueue queue(4, true);
    std::thread::id callbackThread;
    std::vector<std::uint32_t> sizesSeen;
    queue.addCallback([&](std::string name, std::shared_ptr<ADatatype>) {
        callbackThread = std::this_thread::get_id();
        sizesSeen.push_back(queue.getSize());
    });
    const auto second = queue.addCallback([&](std::shared_ptr<ADatatype>) { sizesSeen.push_back(queue.getSize()); });
    std::thread sender([&] { queue.send(buffer(1)); });
    const auto senderId = sender.get_id();
    sender.join();
    EXPECT_EQ(callbackThread, senderId);
    EXPECT_EQ(sizesSeen, (std::vector<std::uint32_t>{0, 0}));
    EXPECT_TRUE(queue.removeCallback(second));
    EXPECT_FALSE(queue.removeCallback(second));
    EXPECT_EQ(queue.addCallback([] {}), 2);  // ids are never reused
}

TEST(MessageQueue, CallbackExceptionKeepsMessageOut) {
    MessageQueue queue(4, true);
    queue.addCallback([] { throw std::runtime_error("refused"); });
    EXPECT_THROW(queue.send(buffer(1)), std::runtime_error);
    EXPECT_EQ(queue.getSize(), 0U);
}

TEST(MessageQueue, CloseWakesBlockedReadersAndWriters) {
    MessageQueue emptyQueue("frames", 4, true);
    MessageQueue fullQueue(1, true);
    fullQueue.send(buffer(1));
    // Each waiter says it is about to block, so close() comes after all four are waiting even
    // on a loaded machine (a waiter that met an already closed queue would prove nothing).
    std::atomic<int> started{0};
    auto reader = std::async(std::launch::async, [&] {
        ++started;
        return emptyQueue.get<Buffer>();
    });
    auto timedReader = std::async(std::launch::async, [&] {
        bool timedOut = false;
        ++started;
        try {
            emptyQueue.get<Buffer>(10s, timedOut);
        } catch (const MessageQueue::QueueException&) {
            return timedOut;
        }
        return false;
    });
    auto writer = std::async(std::launch::async, [&] {
        ++started;
        fullQueue.send(buffer(2));
    });
    auto timedWriter = std::async(std::launch::async, [&] {
        ++started;
        return fullQueue.send(buffer(3), 10s);
    });
    while (started < 4) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    emptyQueue.close();
    fullQueue.close();
    try {
        reader.get();
        FAIL() << "reader was not woken by close";
    } catch (const MessageQueue::QueueException& e) {
        EXPECT_STREQ(e.what(), "MessageQueue was closed");
    }
    EXPECT_TRUE(timedReader.get());
    EXPECT_THROW(writer.get(), MessageQueue::QueueException);
    EXPECT_FALSE(timedWriter.get());
}

TEST(MessageQueue, ClosedQueueOperationsTable) {
    MessageQueue queue(4, false);
    queue.send(buffer(1));
    int callbacks = 0;
    queue.addCallback([&] { ++callbacks; });
    queue.close();
    bool timedOut = false;
    EXPECT_THROW(queue.get(), MessageQueue::QueueException);  // even with a message queued
    EXPECT_THROW(queue.get(0ms, timedOut), MessageQueue::QueueException);
    EXPECT_THROW(queue.tryGet(), MessageQueue::QueueException);
    EXPECT_THROW(queue.tryGetAll(), MessageQueue::QueueException);
    EXPECT_THROW(queue.send(buffer(2)), MessageQueue::QueueException);
    EXPECT_THROW(queue.trySend(buffer(2)), MessageQueue::QueueException);
    EXPECT_EQ(callbacks, 0);
    EXPECT_THROW(queue.send(buffer(2), 5ms), MessageQueue::QueueException);
    EXPECT_EQ(callbacks, 1);  // the timed send runs its callbacks before the closed check
    EXPECT_THROW(queue.send(nullptr), std::invalid_argument);
    EXPECT_EQ(queue.getSize(), 1U);
}

TEST(MessageQueue, TypedReadOfOtherClassConsumesAndReturnsNull) {
    MessageQueue queue(4, true);
    queue.send(std::make_shared<ADatatype>());
    queue.send(buffer(7));
    EXPECT_EQ(queue.get<Buffer>(), nullptr);
    EXPECT_EQ(queue.getSize(), 1U);
    bool timedOut = true;
    EXPECT_EQ(queue.get<Buffer>(0ms, timedOut)->getSequenceNum(), 7);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(queue.get<Buffer>(0ms, timedOut), nullptr);
    EXPECT_TRUE(timedOut);
}

TEST(MessageQueue, CopyRunsCallbacksButNotListeners) {
    MessageQueue queue(4, true);
    int calls = 0;
    queue.addCallback([&] { ++calls; });
    MessageQueue copy(queue);
    copy.send(buffer(1));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(queue.getSize(), 0U);
}

TEST(MessageQueue, WaitAnyWakesOnSendFromAnotherThread) {
    MessageQueue a(4, true), b(4, true);
    std::thread sender([&] {
        std::this_thread::sleep_for(10ms);
        b.send(buffer(1));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(MessageQueue::waitAny({a, b}, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    sender.join();
    EXPECT_EQ(b.getSize(), 1U);  // waitAny takes nothing
    EXPECT_FALSE(a.removeNotifier(0));
    EXPECT_FALSE(b.removeNotifier(0));  // the listener is gone again
}

TEST(MessageQueue, WaitAnyReturnsFalseForClosedEmptyOrTimedOut) {
    MessageQueue a(4, true), b(4, true);
    EXPECT_FALSE(MessageQueue::waitAny({}, std::nullopt));
    EXPECT_FALSE(MessageQueue::waitAny({a, b}, 10ms));
    std::thread closer([&] {
        std::this_thread::sleep_for(10ms);
        a.close();
        b.close();
    });
    EXPECT_FALSE(MessageQueue::waitAny({a, b}, std::nullopt));  // woken by the closes
    closer.join();
}

TEST(MessageQueue, ManyThreadsWaitAnyOnSameQueues) {
    MessageQueue a(64, true), b(64, true);
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] { return MessageQueue::waitAny({a, b}, 5s); }));
    }
    std::this_thread::sleep_for(10ms);
    a.send(buffer(1));
    for (auto& w : waiters) EXPECT_TRUE(w.get());
}

TEST(MessageQueue, GetAnyTakesAtMostOnePerQueue) {
    auto a = std::make_shared<MessageQueue>(4, true);
    auto b = std::make_shared<MessageQueue>(4, true);
    std::thread sender([&] {
        std::this_thread::sleep_for(10ms);
        b->send(buffer(1));
        b->send(buffer(2));
    });
    sender.join();
    const auto got =
        MessageQueue::getAny(std::unordered_map<std::string, std::shared_ptr<MessageQueue>>{{"a", a}, {"b", b}}, 1s);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(seqOf(got.at("b")), 1);
    EXPECT_EQ(b->getSize(), 1U);
    EXPECT_TRUE(
        MessageQueue::getAny(std::unordered_map<std::string, std::shared_ptr<MessageQueue>>{{"a", a}}, 5ms).empty());
}

TEST(MessageQueue, ProducersAndConsumersAcrossThreadsLoseNothing) {
    MessageQueue queue(8, true);
    constexpr int perProducer = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) queue.send(buffer(p * perProducer + i));
        });
    }
    std::atomic<long> sum{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 2; ++c) {
        consumers.emplace_back([&] {
            try {
                while (true) sum += seqOf(queue.get());
            } catch (const MessageQueue::QueueException&) {
            }
        });
    }
    for (auto& t : producers) t.join();
    eventually([&] { return queue.getSize() == 0; });
    std::this_thread::sleep_for(5ms);
    queue.close();
    for (auto& t : consumers) t.join();
    const long n = 2L * perProducer;
    EXPECT_EQ(sum.load(), n * (n - 1) / 2);
}

// Each push and pop wakes one waiter: with one slot and readers of every kind (blocking, timed,
// non-blocking) competing, a lost wake-up would leave a thread waiting for a message forever.
TEST(MessageQueue, OneSlotSharedByManyWritersAndMixedReadersLosesNothing) {
    MessageQueue queue(1, true);
    constexpr int producers = 4;
    constexpr int perProducer = 3000;
    constexpr long total = static_cast<long>(producers) * perProducer;
    std::atomic<long> received{0};
    std::atomic<long> sum{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) queue.send(buffer(p * perProducer + i));
        });
    }
    for (int c = 0; c < 4; ++c) {
        threads.emplace_back([&, c] {
            while (received.load() < total) {
                std::shared_ptr<ADatatype> msg;
                if (c == 0) {
                    bool timedOut = false;
                    msg = queue.get<ADatatype>(1ms, timedOut);
                } else if (c == 1) {
                    msg = queue.tryGet<ADatatype>();
                    if (!msg) std::this_thread::yield();
                } else {
                    bool timedOut = false;
                    msg = queue.get<ADatatype>(200ms, timedOut);
                }
                if (msg) {
                    sum += seqOf(msg);
                    ++received;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(received.load(), total);
    EXPECT_EQ(sum.load(), total * (total - 1) / 2);
}
