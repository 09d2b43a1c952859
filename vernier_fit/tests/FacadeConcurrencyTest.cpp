// Several threads driving one facade and its copies at once: the store's locks and the
// scheduler must keep them apart (run under ThreadSanitizer with scripts/test.sh --sanitize).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FacadeTestSupport.hpp"

namespace vrnf {
namespace {

// Four threads work at once, one on the facade itself and three on copies of it. Their order is
// left open, so each check has to hold whichever thread gets ahead.
TEST(FacadeConcurrency, CallsFromSeveralThreadsOnOneStore) {
    const auto rig = test::makeThreeSensorRig();
    const auto world = test::sharedDepthScene();
    VernierFit facade;
    const auto device = facade.addDevice();
    const auto left = facade.addSensor(device, test::handleOf(rig.left), {1280, 800});
    const auto right = facade.addSensor(device, test::handleOf(test::turned(rig.right, {0, 1, 0}, 0.3)), {1280, 800});
    const auto colour = facade.addSensor(device, test::handleOf(rig.colour), {1280, 800});
    test::storeMatches(facade, left, right, world, rig.left, rig.right,
                       {.pointsPerTimestamp = 150, .timestamps = 3, .firstTimestamp = 1});
    test::storeMatches(facade, right, colour, world, rig.right, rig.colour,
                       {.pointsPerTimestamp = 150, .timestamps = 2, .firstTimestamp = 11});

    // The threads only count failures, in an atomic, and the main thread asserts once they have
    // ended.
    std::atomic<int> failures{0};
    const auto expectPassed = [&](uint32_t code) {
        if(!resultCodePasses(code)) ++failures;
    };
    std::vector<std::thread> threads;
    // The init-capture copies the facade in the main thread, before the new thread starts, though
    // threads begun earlier may already be using the original.
    threads.emplace_back([&, copy = facade] {
        for(int i = 0; i < 2; ++i) {
            expectPassed(copy.computeCoverage(left, right, PerformanceMode::DEFAULT).code);
            expectPassed(copy.computeCoverage(SensorHandleList{left, right, colour}, PerformanceMode::DEFAULT).code);
        }
    });
    threads.emplace_back([&] {
        expectPassed(facade.findNewCalibration(left, right, PerformanceMode::SKIP_CHECKS, false, {}).code);
        expectPassed(facade.checkCalibration(right, colour, PerformanceMode::SKIP_CHECKS).code);
    });
    threads.emplace_back([&, copy = facade]() mutable {
        expectPassed(copy.computeDataConfidence(SensorHandleList{left, right, colour}).code);
        const auto found =
            copy.findNewCalibration({left, right, colour}, PerformanceMode::SKIP_CHECKS, false, {}, false, {});
        expectPassed(found.code);
        // Entry 1 belongs to right, the second sensor of the list. Setting it changes a
        // calibration that the other threads may be reading.
        if(found.passed()) copy.setCalibration(right, found.value.calibrations[1]);
    });
    threads.emplace_back([&, copy = facade]() mutable {
        // New data and sensors arrive while the others read; old data go.
        const auto extra = copy.addSensor(device, test::handleOf(rig.colour), {1280, 800}, 9);
        test::storeMatches(copy, left, colour, world, rig.left, rig.colour,
                           {.pointsPerTimestamp = 100, .timestamps = 2, .firstTimestamp = 50});
        // Every timestamp stored here is 1 or later, so a limit of 0 spares them all and the count
        // at the end holds.
        copy.removeMeasurementsToTimestamp(0);
        for(int i = 0; i < 20; ++i) (void)copy.getCalibration(i % 2 == 0 ? left : extra);
    });
    // The threads hold references to locals of this test, so they must end before it returns.
    for(auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Only the last thread stores left-colour matches, through its copy and at two timestamps.
    // Finding 2 pairs through the original facade shows that copies share one store.
    EXPECT_EQ(detail::FacadeAccess::world(facade)->measurementPairs(detail::HandleAccess::sensor(*left),
                                                                    detail::HandleAccess::sensor(*colour))
                  .size(),
              2u);
}

}  // namespace
}  // namespace vrnf
