// Bounded stress runs for the sanitizers: many tasks from several threads, and concurrent
// loads, trims, reads and removals on one World.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/tasks/Task.hpp"
#include "WorldTestSupport.hpp"
#include "core/model/World.hpp"

namespace vrnf {
namespace {

// Loads the task coroutines and one shared World from four threads each and checks only facts that
// hold under any interleaving. In the first test leaf and branch form a two-level task tree, and
// an exception thrown in a leaf has to come out of waitAll in the thread that started it. In the
// second test each thread adds, trims, reads and removes measurements on sensors it shares with
// the others, with readPairs running as tasks in between. The totals are read after all threads
// have joined.
Task leaf(std::atomic<int>& counter, bool fail) {
    ++counter;
    if(fail) throw std::runtime_error("leaf failed");
    co_return Result<void>{};
}

Task branch(std::atomic<int>& counter, int failing) {
    std::vector<Task> children;
    // `failing` is the index of the child that throws; -1 matches no index, so the whole branch
    // succeeds.
    for(int i = 0; i < 6; ++i) children.push_back(leaf(counter, i == failing));
    co_await whenAll(std::move(children));
    // Starts after the six children are done. If one of them failed, the exception leaves the
    // await above and this leaf is skipped.
    co_await leaf(counter, false);
    co_return Result<void>{};
}

TEST(Stress, ManyTasksFromSeveralThreads) {
    constexpr int threads = 4;
    constexpr int rounds = 150;
    std::atomic<int> counter{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for(int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop changes it and ends while the threads still
        // run.
        callers.emplace_back([&, t] {
            for(int round = 0; round < rounds; ++round) {
                std::vector<Task> tasks;
                // Every third round one leaf fails; the failure must reach the caller every time.
                const bool failThisRound = (round + t) % 3 == 0;
                // In a failing round only leaf 3 of the third branch throws, so the error has to
                // get past three branches that succeed.
                for(int b = 0; b < 4; ++b) tasks.push_back(branch(counter, failThisRound && b == 2 ? 3 : -1));
                try {
                    waitAll(tasks);
                    if(failThisRound) ADD_FAILURE() << "a failure passed as success";
                } catch(const std::runtime_error& e) {
                    if(!failThisRound || std::string(e.what()) != "leaf failed") ADD_FAILURE() << e.what();
                    ++failures;
                }
            }
        });
    }
    for(auto& caller : callers) caller.join();
    // Each thread's 150 consecutive rounds hold exactly 50 multiples of three whatever its offset
    // `t`, which makes 4 * 50 = 200. The formula needs `rounds` to be divisible by three.
    EXPECT_EQ(failures, threads * rounds / 3);
}

using test::makeSensor;

// Builds n copies of one point pair, since these tests look at the number of matches and not at
// their positions.
std::shared_ptr<const MatchStorage> matchesOf(std::size_t n) {
    std::vector<cv::Point2d> points(n, cv::Point2d(1, 2));
    return std::make_shared<const MatchStorage>(
        nullptr, nullptr, std::make_shared<const PointStorage>(points, std::vector<cv::Point2d>{}, std::vector<cv::Point2d>{}),
        std::make_shared<const PointStorage>(points, std::vector<cv::Point2d>{}, std::vector<cv::Point2d>{}), nullptr,
        nullptr);
}

// The sensors are taken by value so that the coroutine holds its own pointers. `world` and `seen`
// are references, which is fine only because the caller waits for the tasks before they go out of
// scope.
Task readPairs(World& world, SensorPtr a, SensorPtr b, std::atomic<long>& seen) {
    const auto pairs = world.measurementPairs(a, b);
    const auto [pa, pb] = collectMatchedPoints(a, b, pairs);
    // The pair list is fetched once, so both sides must have equal length even while other threads
    // trim or remove.
    if(pa->totalSize() != pb->totalSize()) throw std::runtime_error("sides differ");
    seen += static_cast<long>(pa->totalSize());
    co_return Result<void>{};
}

TEST(Stress, ConcurrentLoadsTrimsReadsAndRemovals) {
    World world;
    const auto device = world.addDevice();
    std::vector<SensorPtr> sensors;
    for(int i = 0; i < 3; ++i) sensors.push_back(world.addSensor(device, makeSensor()));
    constexpr int threads = 4;
    constexpr uint32_t rounds = 300;
    std::atomic<long> seen{0};
    std::vector<std::thread> hosts;
    for(int t = 0; t < threads; ++t) {
        hosts.emplace_back([&, t] {
            // Thread 0 uses sensors 0 and 1, thread 1 uses 1 and 2, thread 2 uses 2 and 0, and
            // thread 3 uses 0 and 1 again, so threads 0 and 3 compete for the same pair.
            const SensorPtr& a = sensors[static_cast<std::size_t>(t) % 3];
            const SensorPtr& b = sensors[static_cast<std::size_t>(t + 1) % 3];
            for(uint32_t round = 1; round <= rounds; ++round) {
                // Unique across threads, because `t` stays below the factor of 4: round 1 yields 4
                // to 7 and round 2 yields 8 to 11.
                const uint32_t timestamp = round * threads + static_cast<uint32_t>(t);
                world.addMeasurementPair(std::make_shared<const Measurement>(nullptr, a, timestamp),
                                         std::make_shared<const Measurement>(nullptr, b, timestamp), matchesOf(7));
                world.limitPairMatches(a, b, 40);
                if(round % 10 == 0) {
                    std::vector<Task> readers;
                    for(std::size_t s = 0; s < 3; ++s) readers.push_back(readPairs(world, sensors[s], sensors[(s + 1) % 3], seen));
                    waitAll(readers);
                }
                // The first removal comes in round 25, where the timestamp is at least 100, so the
                // unsigned subtraction cannot wrap. It also drops old measurements of the other
                // threads.
                if(round % 25 == 0) world.removeMeasurementsUpTo(timestamp - 40);
                if(round % 97 == 0) world.removeSensorMeasurements(b);
                if(round % 53 == 0) world.removeAllData(a, b);
                world.setSensorCalibration(a, world.getSensorCalibration(b));
            }
        });
    }
    for(auto& host : hosts) host.join();
    for(std::size_t s = 0; s < 3; ++s) {
        std::size_t matches = 0;
        for(const auto& pair : world.measurementPairs(sensors[s], sensors[(s + 1) % 3])) matches += pair->matchCount();
        // Allows the limit of 40 plus one addition of 7 matches per thread, 68 in total.
        EXPECT_LE(matches, 40u + 7u * threads) << "each thread trims its pair of sensors";
    }
    world.removeMeasurementsUpTo(std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(world.measurementCount(), 0u);
    // Shows that the readers met real data, as their size check would also pass on empty pairs.
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace vrnf
