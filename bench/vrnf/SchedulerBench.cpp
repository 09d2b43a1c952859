// Awaited empty tasks through the library's scheduler, against the same hand-offs through a
// plain mutex/condition-variable queue of std::function served by as many threads, measured in
// the same run. Each awaited task is two hand-offs: the child to a worker, then the awaiting
// coroutine back. Goal: at most 2x the plain queue's time.
// A run of 100000 tasks takes 10-15 ms, a few of the scheduler's time slices, so one preemption
// or wake-up on a busy CPU moved a round of one run of each side by a third (2 workers: rounds
// from 0.83x to 2.17x around a median of 1.4x). A round is four runs of each side interleaved
// (S B B S ...), in up to seven rounds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/Rules.hpp"
#include "core/tasks/Scheduler.hpp"
#include "core/tasks/Task.hpp"

namespace {

using Clock = std::chrono::steady_clock;

vrnf::Task emptyTask() { co_return vrnf::Result<void>{}; }

vrnf::Task awaitMany(long count) {
    for(long i = 0; i < count; ++i) co_await emptyTask();
    co_return vrnf::Result<void>{};
}

double schedulerSeconds(std::size_t workers, long count) {
    vrnf::MultiThreadScheduler scheduler(workers);
    vrnf::Scheduler* previous = vrnf::exchangeGlobalScheduler(&scheduler);
    const auto start = Clock::now();
    vrnf::Task all = awaitMany(count);
    all.wait();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    scheduler.waitIdle();
    vrnf::exchangeGlobalScheduler(previous);
    return elapsed.count();
}

// The limit: the smallest correct work queue.
class PlainQueue {
public:
    explicit PlainQueue(std::size_t workers) {
        for(std::size_t i = 0; i < workers; ++i) threads.emplace_back([this] { serve(); });
    }
    ~PlainQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        available.notify_all();
        for(auto& thread : threads) thread.join();
    }
    void push(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(job));
        }
        available.notify_one();
    }

private:
    void serve() {
        for(;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                available.wait(lock, [this] { return stopping || !jobs.empty(); });
                if(jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    std::mutex mutex;
    std::condition_variable available;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::vector<std::thread> threads;
};

struct Chain {
    PlainQueue* queue;
    long count;
    std::atomic<bool> done{false};

    void step(long i) {
        if(i == count) {
            done.store(true);
            done.notify_all();
            return;
        }
        // The child runs, then hands the driver its next step.
        queue->push([this, i] { queue->push([this, i] { step(i + 1); }); });
    }
};

double plainSeconds(std::size_t workers, long count) {
    PlainQueue queue(workers);
    Chain chain{&queue, count};
    const auto start = Clock::now();
    queue.push([&chain] { chain.step(0); });
    while(!chain.done.load()) chain.done.wait(false);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 && argv[1][0] != '-' ? std::atol(argv[1]) : 100000;
    benchsupport::Bench bench(argc, argv, "vrnf_scheduler_bench", 2);
    constexpr int kRuns = 4;  // of each side a round
    constexpr int kRounds = 7;
    bench.note("%ld awaited empty tasks per run, %d runs of each side a round", count, kRuns);
    for(const std::size_t workers : {std::size_t{1}, std::size_t{2}}) {
        const std::string on = ", " + std::to_string(workers) + (workers == 1 ? " worker" : " workers");
        const auto ratio = benchsupport::interleavedRounds(
            [&] { return schedulerSeconds(workers, count); }, [&] { return plainSeconds(workers, count); }, kRuns,
            bench.share(), std::min(kRounds, bench.maxRounds()), bench.minRounds(), benchsupport::costRatio);
        bench.report("scheduler awaited empty tasks" + on, "plain mutex/cv queue of std::function" + on, ratio,
                     benchsupport::atMost(2.0));
    }
    return bench.finish();
}
