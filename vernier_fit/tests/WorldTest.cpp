// The measurement store: devices and sensors, pairs in canonical order, trimming and removal.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#include "WorldTestSupport.hpp"
#include "core/model/World.hpp"

namespace vrnf {
namespace {

using test::makeSensor;

// Checks how World stores, orders, trims and removes pairs of measurements, and how it ties
// sensors to devices. Small helpers build measurements and match sets whose coordinates encode
// row, side and tag, so a test can tell from a point where it came from. The fixture gives each
// test an empty World and three sensors, two of them in canonical order. Tests feed pairs in
// through addMeasurementPair, then read the result from the World's queries and from the
// back-references each measurement keeps in its pairs set. Each call to the measurement helper
// makes a new object, so a test that wants one measurement in two pairs must hold on to the
// pointer.
MeasurementPtr measure(const SensorPtr& sensor, uint32_t timestamp) {
    return std::make_shared<const Measurement>(nullptr, sensor, timestamp);
}

/// `n` SIFT matches: row i is point (i, tag) on side 1 and (i, tag + 1000) on side 2.
std::shared_ptr<const MatchStorage> matchesOf(std::size_t n, double tag = 0) {
    // The three constructor slots of each storage are filled by position, and the middle one is
    // read back as sift. Each index equals its row number and so the x of its point, which lets a
    // test detect rows that got out of step after a swap or a sampling.
    std::vector<cv::Point2d> side1;
    std::vector<cv::Point2d> side2;
    std::vector<uint64_t> indices;
    for(std::size_t i = 0; i < n; ++i) {
        side1.emplace_back(static_cast<double>(i), tag);
        side2.emplace_back(static_cast<double>(i), tag + 1000);
        indices.push_back(i);
    }
    return std::make_shared<const MatchStorage>(
        nullptr, nullptr, std::make_shared<const PointStorage>(std::vector<cv::Point2d>{}, side1, std::vector<cv::Point2d>{}),
        std::make_shared<const PointStorage>(std::vector<cv::Point2d>{}, side2, std::vector<cv::Point2d>{}),
        std::make_shared<const IndexStorage>(std::vector<uint64_t>{}, indices, std::vector<uint64_t>{}),
        std::make_shared<const IndexStorage>(std::vector<uint64_t>{}, indices, std::vector<uint64_t>{}));
}

class WorldFixture : public testing::Test {
protected:
    void SetUp() override {
        // Creation order does not say which sensor is the lower one, so canonicalOrder decides.
        // Tests that check which side a pair's data lands on depend on lo really coming first.
        const auto [first, second] = canonicalOrder(makeSensor(), makeSensor());
        lo = first;
        hi = second;
        // Its place relative to lo and hi is not fixed, so tests using it must not assume which
        // side of a pair it takes.
        other = makeSensor();
    }

    World world;
    SensorPtr lo;
    SensorPtr hi;
    SensorPtr other;
};

TEST_F(WorldFixture, OneMeasurementTakesPartInSeveralPairsAndIsStoredOnce) {
    const auto a = measure(lo, 1);
    world.addMeasurementPair(a, measure(hi, 1), matchesOf(3));
    world.addMeasurementPair(a, measure(other, 1), matchesOf(4));
    // Two pairs have four ends, but a is shared between them, which leaves three stored
    // measurements.
    EXPECT_EQ(world.measurementCount(), 3u);
    EXPECT_EQ(a->pairs.size(), 2u);
}

TEST_F(WorldFixture, APairGivenInReverseOrderIsStoredSwappedWithItsMatchSides) {
    const auto ofHi = measure(hi, 5);
    const auto ofLo = measure(lo, 5);
    const auto pair = world.addMeasurementPair(ofHi, ofLo, matchesOf(2, 7));
    EXPECT_EQ(pair->first, ofLo);
    EXPECT_EQ(pair->second, ofHi);
    // With tag 7 the points passed for side 2 have y = 1007. They belong to lo, so after the swap
    // they must be on side 1.
    EXPECT_EQ((*pair->matches->points1->sift)[0], cv::Point2d(0, 1007)) << "side 1 now holds lo's points";

    const auto pairs = world.measurementPairs(hi, lo);
    EXPECT_EQ(pairs, world.measurementPairs(lo, hi)) << "the argument order does not matter";
    // The result follows the argument order, not the stored order: hi is asked for first and gets
    // its y = 7 points back although the pair holds them on side 2.
    const auto [pointsOfHi, pointsOfLo] = collectMatchedPoints(hi, lo, pairs);
    EXPECT_EQ((*pointsOfHi->sift)[1], cv::Point2d(1, 7)) << "the first sensor's points come first";
    EXPECT_EQ((*pointsOfLo->sift)[1], cv::Point2d(1, 1007));
    EXPECT_TRUE(world.measurementPairs(lo, other).empty());
}

TEST_F(WorldFixture, ACollidingMeasurementIsRefusedAndNothingChanges) {
    world.addMeasurementPair(measure(lo, 1), measure(hi, 1), matchesOf(2));
    const auto fresh = measure(other, 1);
    // A distinct object with the same sensor and timestamp as a stored measurement. It is passed
    // second, after one that does not collide, so storing the first before checking both would
    // show up in the count below.
    const auto colliding = measure(hi, 1);
    EXPECT_THROW(
        {
            try {
                world.addMeasurementPair(fresh, colliding, matchesOf(2));
            } catch(const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Measurement with the same sensor and timestamp already in the World.");
                // The inner catch checks the message; without the rethrow EXPECT_THROW would see
                // no exception and fail.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(world.measurementCount(), 2u) << "the first measurement was not stored either";
    EXPECT_TRUE(fresh->pairs.empty());
    EXPECT_TRUE(colliding->pairs.empty());
    // Here the two arguments share sensor and timestamp with each other, not with anything stored.
    EXPECT_THROW(world.addMeasurementPair(measure(other, 9), measure(other, 9), nullptr), std::runtime_error);
    EXPECT_EQ(world.measurementCount(), 2u);
}

TEST_F(WorldFixture, LimitingMatchesRemovesTheOldestPairsFirst) {
    for(uint32_t t = 1; t <= 4; ++t) world.addMeasurementPair(measure(lo, t), measure(hi, t), matchesOf(10, t));
    world.limitPairMatches(lo, hi, 40);
    EXPECT_EQ(world.measurementPairs(lo, hi).size(), 4u) << "at the limit nothing goes";
    // Four pairs of 10 matches make 40. Dropping timestamp 1 leaves 30, still over 25; dropping
    // timestamp 2 leaves 20, so trimming stops with two pairs.
    world.limitPairMatches(hi, lo, 25);
    const auto left = world.measurementPairs(lo, hi);
    ASSERT_EQ(left.size(), 2u);
    for(const auto& pair : left) EXPECT_GE(pair->first->timestamp, 3u) << "the oldest pairs went";
    EXPECT_EQ(world.measurementCount(), 4u) << "their measurements went with their last pair";
    // A limit of zero empties the sensor pair completely; not even the newest pair is kept.
    world.limitPairMatches(lo, hi, 0);
    EXPECT_TRUE(world.measurementPairs(lo, hi).empty());
    EXPECT_EQ(world.measurementCount(), 0u);
}

TEST_F(WorldFixture, TheNewestPairAloneOverTheBudgetIsKeptSubsampled) {
    world.addMeasurementPair(measure(lo, 1), measure(hi, 1), matchesOf(50, 1));
    world.addMeasurementPair(measure(lo, 2), measure(hi, 2), matchesOf(300, 2));
    // Dropping the older pair still leaves 300 matches against a limit of 120, so the last pair
    // itself has to shrink.
    world.limitPairMatches(lo, hi, 120);
    const auto left = world.measurementPairs(lo, hi);
    // Must be fatal on failure, because dereferencing begin() of an empty set is undefined.
    ASSERT_EQ(left.size(), 1u) << "the load's own pair is kept, not dropped";
    const auto& pair = *left.begin();
    EXPECT_EQ(pair->first->timestamp, 2u);
    EXPECT_EQ(pair->matchCount(), 120u);
    ASSERT_EQ(pair->matches->points1->sift->size(), 120u);
    ASSERT_EQ(pair->matches->points2->sift->size(), 120u);
    ASSERT_EQ(pair->matches->indices2->sift->size(), 120u);
    // Starts below zero so that row 0 passes the strict comparison, which also rules out a row
    // sampled twice.
    double previous = -1;
    for(std::size_t j = 0; j < 120; ++j) {
        const cv::Point2d p1 = (*pair->matches->points1->sift)[j];
        EXPECT_EQ((*pair->matches->points2->sift)[j], cv::Point2d(p1.x, p1.y + 1000)) << "rows stay matched";
        EXPECT_EQ(static_cast<double>((*pair->matches->indices1->sift)[j]), p1.x);
        EXPECT_GT(p1.x, previous) << "spread over the pair in order";
        previous = p1.x;
    }
    // Rows run from 0 to 299. Taking just the first 120 would end at 119, while an even step of
    // 2.5 ends near 297.
    EXPECT_GT(previous, 290) << "the sample reaches the end of the pair";
    // Both measurements must refer to the very pair object the World returns, since the lookup
    // goes by pointer.
    EXPECT_EQ(pair->first->pairs.count(pair), 1u);
    EXPECT_EQ(pair->second->pairs.count(pair), 1u);
}

TEST_F(WorldFixture, RemovingAPairKeepsAMeasurementStillPairedElsewhere) {
    const auto a = measure(lo, 1);
    const auto b = measure(hi, 1);
    const auto c = measure(other, 1);
    const auto ab = world.addMeasurementPair(a, b, matchesOf(2));
    const auto ac = world.addMeasurementPair(a, c, matchesOf(3));
    world.removeMeasurementPair(ab);
    EXPECT_EQ(world.measurementPairs(lo, other), std::set<MeasurementPairPtr>{ac}) << "no data of (a, c) is lost";
    EXPECT_EQ(world.measurementCount(), 2u) << "b went with its last pair, a and c stay";
    EXPECT_EQ(a->pairs.size(), 1u);
    EXPECT_TRUE(b->pairs.empty());
    world.removeMeasurementPair(ac);
    EXPECT_EQ(world.measurementCount(), 0u) << "no orphan is left behind";
}

TEST_F(WorldFixture, RemovingTheDataOfASensorPairKeepsTheOtherPairs) {
    const auto a = measure(lo, 1);
    world.addMeasurementPair(a, measure(hi, 1), matchesOf(2));
    const auto ac = world.addMeasurementPair(a, measure(other, 1), matchesOf(3));
    // The sensors are passed in reverse of canonical order, and the data must still be found.
    world.removeAllData(hi, lo);
    EXPECT_TRUE(world.measurementPairs(lo, hi).empty());
    EXPECT_EQ(world.measurementPairs(lo, other), std::set<MeasurementPairPtr>{ac});
    EXPECT_EQ(world.measurementCount(), 2u);
}

TEST_F(WorldFixture, RemovingUpToATimestampIsInclusive) {
    for(uint32_t t : {0u, 1u, 2u}) world.addMeasurementPair(measure(lo, t), measure(hi, t), matchesOf(1));
    // Zero is the lowest bound and still removes the pair stamped 0, taking three pairs to two and
    // six measurements to four.
    world.removeMeasurementsUpTo(0);
    EXPECT_EQ(world.measurementPairs(lo, hi).size(), 2u);
    EXPECT_EQ(world.measurementCount(), 4u);
    // The largest bound must work too; an exclusive limit computed as timestamp + 1 would wrap to
    // 0 here.
    world.removeMeasurementsUpTo(std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(world.measurementCount(), 0u);
}

TEST_F(WorldFixture, RemovingASensorsMeasurementsTakesTheirPairs) {
    world.addMeasurementPair(measure(lo, 1), measure(hi, 1), matchesOf(1));
    world.addMeasurementPair(measure(lo, 2), measure(other, 2), matchesOf(1));
    world.removeSensorMeasurements(makeSensor());
    EXPECT_EQ(world.measurementCount(), 4u) << "a sensor without measurements changes nothing";
    // The lo measurement at timestamp 1 had no other pair, so it goes along with hi's, and four
    // measurements become two.
    world.removeSensorMeasurements(hi);
    EXPECT_TRUE(world.measurementPairs(lo, hi).empty());
    EXPECT_EQ(world.measurementPairs(lo, other).size(), 1u);
    EXPECT_EQ(world.measurementCount(), 2u);
}

TEST_F(WorldFixture, FirstPairBetweenWalksTheLowerSensorInTimestampOrder) {
    EXPECT_EQ(world.firstPairBetween(lo, hi), nullptr);
    world.addMeasurementPair(measure(lo, 9), measure(hi, 9), matchesOf(1));
    // Added later but stamped earlier, and given in reverse order, so neither insertion order nor
    // argument order can produce the expected answer.
    const auto early = world.addMeasurementPair(measure(hi, 3), measure(lo, 3), matchesOf(1));
    EXPECT_EQ(world.firstPairBetween(hi, lo), early);
}

TEST(World, DevicesAndSensors) {
    World world;
    // A second World supplies devices that the first one does not know.
    World stranger;
    const auto device = world.addDevice();
    const auto second = world.addDevice();
    const auto [lo, hi] = canonicalOrder(makeSensor(), makeSensor());
    world.addSensor(device, lo, 1);
    world.addSensor(device, hi, 1);
    EXPECT_EQ(device->sensors.size(), 2u) << "both sensors stay when an id is reused";
    EXPECT_EQ(device->sensorsById.at(1), hi) << "the id names the later sensor";
    EXPECT_EQ(world.getDeviceSensors(device).size(), 2u);

    EXPECT_THROW(
        {
            try {
                world.addSensor(stranger.addDevice(), lo);
            } catch(const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Device not found!");
                throw;
            }
        },
        std::runtime_error);
    // Reading an unknown device yields an empty result, whereas adding a sensor to one throws.
    EXPECT_TRUE(world.getDeviceSensors(stranger.addDevice()).empty());

    world.addSensor(second, lo);
    // The sensor now sits on both devices. Which address is lower can vary between runs, so the
    // expected device is computed with std::min instead of being fixed.
    EXPECT_EQ(world.findDeviceOfSensor(lo), std::min(device, second)) << "first device in address order";
    EXPECT_EQ(world.findDeviceOfSensor(makeSensor()), nullptr);
}

}  // namespace
}  // namespace vrnf
