/*
 * Exercises the tracker from construction to removal of its tracklets, mostly through a small
 * driver that advances a simulated clock by 1/30 s per call and picks init or update for the
 * caller. The expectations follow a tracklet's life: NEW at creation, TRACKED once confirmed, LOST
 * while unmatched, REMOVED for one reported step and then erased. A few tests drive
 * OCSTracker::State directly, because the live count, the frame interval and the recovery switch
 * are read or set there. Many checks index the result by position, so they also fix the order in
 * which tracklets are returned.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tracker/ClassState.hpp"
#include "tracker/OCSTracker.hpp"
#include "tracker/TrackerState.hpp"
#include "tracker/TrackerTestSupport.hpp"

namespace {

using tavk::ImgFrame;
using tavk::test::frameAt;
using tavk::ObjectTrackerConfig;
using tavk::ObjectTrackerProperties;
using tavk::Point3f;
using tavk::Tracklet;
using tavk::TrackerIdAssignmentPolicy;
using tavk::impl::OCSTracker;
using tavk::impl::TrackerDetection;
using tavk::impl::TrackerParameters;
using Status = Tracklet::TrackingStatus;

// The defaults keep overlap arithmetic simple: two 100 by 100 boxes shifted by 2 pixels share 98
// of 102 columns, an overlap ratio of about 0.96, so small moves in the tests are clear matches.
TrackerDetection detection(float x, float y, float w = 100, float h = 100, std::uint32_t label = 1,
                           float confidence = 0.9f) {
    TrackerDetection d;
    d.detection.label = label;
    d.detection.confidence = confidence;
    d.rect = tavk::Rect(x, y, w, h);
    return d;
}

// Properties not set here keep their library defaults, and some tests lean on those: the per-class
// half of the class test leaves trackingPerClass alone, and the test of incrementing ids leaves
// the id policy alone.
ObjectTrackerProperties properties(std::uint32_t birth = 3, std::uint32_t lifespan = 120) {
    ObjectTrackerProperties p;
    p.trackletBirthThreshold = birth;
    p.trackletMaxLifespan = lifespan;
    return p;
}

// Drives a tracker frame by frame the way the ObjectTracker node does.
struct Driver {
    explicit Driver(const ObjectTrackerProperties& p) : tracker(p) {}

    // The first call goes to init and later ones to update, so the first detections create
    // tracklets instead of being matched. An omitted point list means that no detection has a 3D
    // position.
    std::vector<Tracklet> step(const std::vector<TrackerDetection>& dets, const std::vector<Point3f>& points = {}) {
        // The clock moves before the frame is built, so the first frame is stamped 1/30 s and
        // every later one is strictly newer than the one before.
        const ImgFrame frame = frameAt(time += 1.0 / 30.0);
        if (!tracker.isInitialized()) {
            tracker.init(frame, dets, points);
        } else {
            tracker.update(frame, dets, points);
        }
        return tracker.getTracklets();
    }
    // Advances by prediction alone, without detections. A step must come first, because track()
    // throws until the tracker is initialized.
    std::vector<Tracklet> coast() {
        tracker.track(frameAt(time += 1.0 / 30.0));
        return tracker.getTracklets();
    }

    OCSTracker tracker;
    double time = 0.0;
};

TEST(OCSTracker, NothingWorksBeforeInit) {
    OCSTracker tracker(properties());
    EXPECT_FALSE(tracker.isInitialized());
    // Takes any callable, so one check covers calls with different signatures. ADD_FAILURE records
    // the failure without throwing, so the handler below does not swallow it.
    const auto expectMessage = [](const auto& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "OCSTracker is not initialized. Call init() first.");
        }
    };
    expectMessage([&] { tracker.getTracklets(); });
    expectMessage([&] { tracker.update(frameAt(0), {}, {}); });
    expectMessage([&] { tracker.track(frameAt(0)); });
    expectMessage([&] { tracker.configure(ObjectTrackerConfig()); });
}

TEST(OCSTracker, InitStartsNewTrackletsUnderEitherPolicyAndStartsOver) {
    for (const auto policy : {TrackerIdAssignmentPolicy::UNIQUE_ID, TrackerIdAssignmentPolicy::SMALLEST_ID}) {
        ObjectTrackerProperties p = properties();
        p.maxObjectsToTrack = 10;
        p.trackerIdAssignmentPolicy = policy;
        OCSTracker tracker(p);
        // The second round calls init on a tracker that already holds two tracklets. Getting ids 0
        // and 1 and age 1 again shows that init drops both the old tracklets and the id counter.
        for (int round = 0; round < 2; ++round) {
            tracker.init(frameAt(round), {detection(0, 0), detection(300, 0)}, {});
            const auto tracklets = tracker.getTracklets();
            ASSERT_EQ(tracklets.size(), 2u);
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(tracklets[i].id, i);
                EXPECT_EQ(tracklets[i].status, Status::NEW);
                EXPECT_EQ(tracklets[i].age, 1);
                EXPECT_EQ(tracklets[i].label, 1);
                EXPECT_FALSE(tracklets[i].roi.hasNormalized);
                // No points were passed to init, so there is no 3D position from which a velocity
                // could be estimated.
                EXPECT_FALSE(tracklets[i].velocity.has_value());
            }
            EXPECT_EQ(tracklets[1].roi.x, 300.0f);
            EXPECT_EQ(tracklets[1].roi.width, 100.0f);
        }
    }
}

TEST(OCSTracker, UnknownIdPolicyIsRefusedAtConstruction) {
    ObjectTrackerProperties p = properties();
    // The value 7 matches neither policy used in these tests. The constructor itself has to throw,
    // before any call to init, instead of falling back to one of the policies.
    p.trackerIdAssignmentPolicy = static_cast<TrackerIdAssignmentPolicy>(7);
    try {
        OCSTracker tracker(p);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown TrackerIdAssignmentPolicy");
    }
}

TEST(OCSTracker, ParametersAreConvertedAndLargeCountsClamped) {
    // The largest unsigned value, 4294967295, does not fit the signed fields. It has to be clamped
    // to 2147483647; a plain conversion would give -1 and turn "never" into a limit that is
    // already passed.
    ObjectTrackerProperties p = properties(std::numeric_limits<std::uint32_t>::max(),
                                           std::numeric_limits<std::uint32_t>::max());
    // A negative limit stands for no limit and becomes the largest unsigned count.
    p.maxObjectsToTrack = -1;
    // The next three values lie outside their accepted ranges and are moved to the nearest bound:
    // the weight 1.7 drops to 1, the tiny distance rises to 1 and the scale -2 rises to 0.
    p.spatialAssociationWeight = 1.7f;
    p.spatialDistanceThreshold = 0.0001f;
    p.spatialDepthAwareScale = -2.0f;
    const TrackerParameters converted = TrackerParameters::fromProperties(p);
    EXPECT_EQ(converted.max_lifespan, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(converted.birth_threshold, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(converted.max_objects, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(converted.spatial_weight, 1.0f);
    EXPECT_EQ(converted.spatial_distance_mm, 1.0f);
    EXPECT_EQ(converted.depth_scale, 0.0f);

    // "Never" for lifespan and birth: tracklets survive their creation and misses, unconfirmed.
    Driver driver(p);
    // Creation gives age 1 and the five matched steps add one each, which makes 6. The five
    // coasted frames add nothing to the age, and the status stays NEW because the birth threshold
    // is out of reach.
    driver.step({detection(0, 0)});
    for (int i = 0; i < 5; ++i) driver.step({detection(0, 0)});
    for (int i = 0; i < 5; ++i) driver.coast();
    const auto tracklets = driver.tracker.getTracklets();
    ASSERT_EQ(tracklets.size(), 1u);
    EXPECT_EQ(tracklets[0].status, Status::NEW);
    EXPECT_EQ(tracklets[0].age, 6);
}

// Age starts at 1 and grows by one per match, so a threshold of 3 is met at the second match. The
// boxes move 2 pixels per frame to keep every match unambiguous.
TEST(OCSTracker, BirthThresholdConfirmsOnTheAgeOfTheTracklet) {
    Driver three(properties(3));
    EXPECT_EQ(three.step({detection(0, 0)})[0].status, Status::NEW);
    EXPECT_EQ(three.step({detection(2, 0)})[0].status, Status::NEW);
    const auto third = three.step({detection(4, 0)});
    EXPECT_EQ(third[0].status, Status::TRACKED);
    EXPECT_EQ(third[0].age, 3);

    // A new tracklet is reported as NEW even when its age of 1 already meets a threshold of 0 or
    // 1. Confirmation comes with the first match, at age 2, so the three thresholds behave alike.
    for (const std::uint32_t birth : {0u, 1u, 2u}) {
        Driver d(properties(birth));
        EXPECT_EQ(d.step({detection(0, 0)})[0].status, Status::NEW) << birth;
        EXPECT_EQ(d.step({detection(1, 0)})[0].status, Status::TRACKED) << birth;
    }
}

// A NEW tracklet gets no grace period from the lifespan: the default of 120 does not save it once
// a detection step leaves it unmatched. A prediction-only step is no evidence against it and
// leaves it alone.
TEST(OCSTracker, MissedNewTrackletsAreRemovedOnlyInDetectionSteps) {
    Driver coasting(properties());
    coasting.step({detection(0, 0)});
    EXPECT_EQ(coasting.coast()[0].status, Status::NEW);

    Driver missing(properties());
    missing.step({detection(0, 0)});
    const auto removed = missing.step({});
    // The removed tracklet is still listed for this one step, so a consumer can see its end.
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].status, Status::REMOVED);
    EXPECT_TRUE(missing.step({}).empty());  // erased at the next step
}

// A tracklet survives as many misses as its lifespan and is removed on the next one. With a
// lifespan of 4, misses 1 to 4 report LOST and miss 5 reports REMOVED; with 0 the first miss
// removes it.
TEST(OCSTracker, LifespanCountsStepsWithoutAMatch) {
    for (const std::uint32_t lifespan : {0u, 1u, 4u}) {
        SCOPED_TRACE(lifespan);
        Driver d(properties(1, lifespan));
        d.step({detection(0, 0)});
        // The tracklet has to be confirmed first. Left NEW, it would be removed by the first empty
        // detection step whatever the lifespan, and the loop would measure nothing.
        ASSERT_EQ(d.step({detection(0, 0)})[0].status, Status::TRACKED);
        // Detection steps and prediction-only steps alternate; both count.
        for (std::uint32_t miss = 1; miss <= lifespan + 1; ++miss) {
            // Odd misses are empty detection steps and even ones are coasted, so a lifespan of 4
            // covers both kinds and shows that they share one counter.
            const auto tracklets = miss % 2 == 0 ? d.coast() : d.step({});
            ASSERT_EQ(tracklets.size(), 1u);
            EXPECT_EQ(tracklets[0].status, miss == lifespan + 1 ? Status::REMOVED : Status::LOST) << "miss " << miss;
        }
    }
}

TEST(OCSTracker, LiveCountLimitsNewTrackersAndRecovers) {
    ObjectTrackerProperties p = properties(1, 0);
    p.maxObjectsToTrack = 2;
    Driver d(p);
    // With a limit of 2 the first two detections take the slots in input order and the one at 600
    // gets no tracklet.
    auto tracklets = d.step({detection(0, 0), detection(300, 0), detection(600, 0)});
    ASSERT_EQ(tracklets.size(), 2u);
    EXPECT_EQ(tracklets[1].roi.x, 300.0f);
    // The object at 0 vanishes (lifespan 0: removed at once); the third object can start.
    d.step({detection(300, 0), detection(600, 0)});
    // The extra step erases the tracklet at 0 from the list. The check therefore holds whether the
    // freed slot is taken in the step that removes the old tracklet or in the one after.
    tracklets = d.step({detection(300, 0), detection(600, 0)});
    ASSERT_EQ(tracklets.size(), 2u);
    EXPECT_EQ(tracklets[1].roi.x, 600.0f);

    ObjectTrackerProperties none = properties();
    // Zero is a real limit that admits nothing, unlike negative values, which lift the limit.
    none.maxObjectsToTrack = 0;
    Driver zero(none);
    EXPECT_TRUE(zero.step({detection(0, 0)}).empty());

    ObjectTrackerProperties unlimited = properties();
    unlimited.maxObjectsToTrack = -5;
    Driver many(unlimited);
    std::vector<TrackerDetection> dets;
    // Lays out 15 columns and 10 rows, 200 pixels apart, so the 100 pixel boxes never touch. The
    // integer division yields the row: i = 17 is column 2, row 1, at (400, 200).
    for (int i = 0; i < 150; ++i) dets.push_back(detection(static_cast<float>(i % 15) * 200, (i / 15) * 200.0f));
    EXPECT_EQ(many.step(dets).size(), 150u);
}

TEST(OCSTracker, ZeroConfidenceNeitherStartsNorUpdates) {
    Driver d(properties(1));
    EXPECT_TRUE(d.step({detection(0, 0, 100, 100, 1, 0.0f)}).empty());
    d.step({detection(0, 0)});
    // The box lies exactly on the tracklet, so its position would match perfectly; zero confidence
    // alone keeps it from counting.
    const auto tracklets = d.step({detection(0, 0, 100, 100, 1, 0.0f)});
    EXPECT_EQ(tracklets[0].status, Status::REMOVED);  // its NEW tracklet went unmatched
}

TEST(OCSTracker, CrossClassAndPerClassTracking) {
    ObjectTrackerProperties shared = properties(1);
    shared.trackingPerClass = false;
    Driver across(shared);
    across.step({detection(0, 0, 100, 100, 1)});
    auto tracklets = across.step({detection(2, 0, 100, 100, 2)});
    ASSERT_EQ(tracklets.size(), 1u);
    // The tracklet keeps the label it was created with, while srcImgDetection holds the detection
    // matched last, so the two can differ when classes are tracked together.
    EXPECT_EQ(tracklets[0].label, 1);
    EXPECT_EQ(tracklets[0].srcImgDetection.label, 2u);
    EXPECT_EQ(tracklets[0].status, Status::TRACKED);

    Driver perClass(properties(1));
    perClass.step({detection(0, 0, 100, 100, 1), detection(500, 0, 100, 100, 2)});
    // Class 3 first appears in this step, so its tracklet is still NEW in the next one, where a
    // miss removes it. Class 2 has been matched by then and goes LOST instead.
    perClass.step({detection(0, 0, 100, 100, 1), detection(500, 0, 100, 100, 2), detection(900, 0, 100, 100, 3)});
    // Class 2 gets no detection: it is still stepped and its tracklet goes LOST; class 3's new
    // tracklet is removed when its class gets none.
    tracklets = perClass.step({detection(0, 0, 100, 100, 1)});
    ASSERT_EQ(tracklets.size(), 3u);
    EXPECT_EQ(tracklets[0].label, 1);
    EXPECT_EQ(tracklets[0].status, Status::TRACKED);
    EXPECT_EQ(tracklets[1].label, 2);
    EXPECT_EQ(tracklets[1].status, Status::LOST);
    EXPECT_EQ(tracklets[2].label, 3);
    EXPECT_EQ(tracklets[2].status, Status::REMOVED);
}

TEST(OCSTracker, SmallestFreeIdsAreReusedAndIncrementingIdsAreNot) {
    ObjectTrackerProperties p = properties(1, 0);
    p.trackerIdAssignmentPolicy = TrackerIdAssignmentPolicy::SMALLEST_ID;
    Driver d(p);
    std::vector<TrackerDetection> four{detection(0, 0), detection(300, 0), detection(600, 0), detection(900, 0)};
    d.step(four);
    // A second match confirms all four, and ids 0 to 3 are now in use.
    d.step(four);
    // Id 2 goes away (removed, then erased); the next object gets 2, then 4.
    d.step({four[0], four[1], four[3]});
    auto tracklets = d.step({four[0], four[1], four[3], detection(0, 500)});
    ASSERT_EQ(tracklets.size(), 4u);
    // The reused id does not decide the position: the new tracklet is appended after ids 0, 1 and
    // 3, so the list is not sorted by id.
    EXPECT_EQ(tracklets[3].id, 2);
    tracklets = d.step({four[0], four[1], four[3], detection(0, 500), detection(500, 500)});
    EXPECT_EQ(tracklets[4].id, 4);

    ObjectTrackerProperties unique = properties(1, 0);
    Driver u(unique);
    u.step({detection(0, 0)});
    u.step({});
    // The previous empty step marks the tracklet REMOVED and this one erases it. Id 0 is then held
    // by nobody, yet the next object receives 1.
    u.step({});
    tracklets = u.step({detection(0, 0)});
    ASSERT_EQ(tracklets.size(), 1u);
    EXPECT_EQ(tracklets[0].id, 1);
}

TEST(OCSTracker, ConfigureRemovesNamedTrackletsOnce) {
    ObjectTrackerProperties p = properties(1);
    p.maxObjectsToTrack = 2;
    Driver d(p);
    d.step({detection(0, 0), detection(300, 0)});
    d.step({detection(0, 0), detection(300, 0)});
    ObjectTrackerConfig config;
    // Id 1 is named twice and 42 belongs to no tracklet. Both must be tolerated, and so must
    // applying the same configuration again to a tracklet that is already REMOVED.
    config.forceRemoveIDs({1, 1, 42});
    d.tracker.configure(config);
    d.tracker.configure(config);
    auto tracklets = d.tracker.getTracklets();
    // configure only marks the tracklet: it stays in the list at its old position until the next
    // step, so both entries can still be indexed here.
    EXPECT_EQ(tracklets[0].status, Status::TRACKED);
    EXPECT_EQ(tracklets[1].status, Status::REMOVED);
    // Erased by the next step, and the freed slot counts: with a limit of 2 a new object starts.
    tracklets = d.step({detection(0, 0), detection(300, 0)});
    ASSERT_EQ(tracklets.size(), 2u);
    // The object at 300 could not start again if the removal had left the live count at 2. It gets
    // a new id, 2, because the default policy does not hand out 1 again.
    EXPECT_EQ(tracklets[1].id, 2);
}

TEST(TrackerState, LiveCountAndFrameInterval) {
    ObjectTrackerProperties p = properties(1, 0);
    OCSTracker::State state(TrackerParameters::fromProperties(p));
    state.update_frame_timestamp(frameAt(0.0));
    // The first frame has no predecessor to measure from, so the interval falls back to 1/30 s.
    EXPECT_FLOAT_EQ(state.frame_dt, 1.0f / 30.0f);
    state.update_frame_timestamp(frameAt(0.1));
    EXPECT_FLOAT_EQ(state.frame_dt, 0.1f);
    state.update_frame_timestamp(frameAt(0.1));
    // A repeated timestamp would give an interval of zero; the last good value, 0.1, is kept
    // instead.
    EXPECT_FLOAT_EQ(state.frame_dt, 0.1f);

    state.update({detection(0, 0), detection(300, 0)}, {}, false);
    EXPECT_EQ(state.live_count.load(), 2);
    // Naming id 0 twice must lower the count once, from 2 to 1. Counting it twice would give 0
    // here and let too many trackers start later.
    state.remove_tracklets({0, 0});
    EXPECT_EQ(state.live_count.load(), 1);
    state.update({}, {}, false);  // the NEW tracklet 1 is missed with lifespan 0
    EXPECT_EQ(state.live_count.load(), 0);
}

TEST(OCSTracker, SpatialCoordinatesAndVelocity) {
    Driver d(properties(1));
    // A shorter point list: the second detection has no 3D position.
    auto tracklets = d.step({detection(0, 0), detection(300, 0)}, {Point3f(10, 20, 2000)});
    EXPECT_TRUE(tracklets[0].velocity.has_value());
    EXPECT_EQ(tracklets[0].spatialCoordinates.z, 2000.0f);
    EXPECT_FALSE(tracklets[1].velocity.has_value());
    EXPECT_EQ(tracklets[1].spatialCoordinates.z, 0.0f);
    // Ninety frames make 3 s of steady motion, which lets the velocity estimate settle. The image
    // boxes do not move, so the matches in the image stay trivial while the 3D point travels.
    for (int i = 1; i <= 90; ++i) {
        tracklets = d.step({detection(0, 0), detection(300, 0)},
                           {Point3f(10 + 50.0f * i, 20, 2000), Point3f(0, 0, 0)});
    }
    ASSERT_TRUE(tracklets[0].velocity.has_value());
    // 50 mm per frame at 30 frames per second: 1.5 m/s.
    EXPECT_NEAR(tracklets[0].velocity->x, 1.5f, 0.1f);
    // The y and z coordinates stay constant, so the speed equals the x component of the velocity.
    EXPECT_NEAR(*tracklets[0].speed, 1.5f, 0.1f);
    // Points beyond the last detection are ignored.
    EXPECT_NO_THROW(d.step({detection(0, 0)}, {Point3f(), Point3f(), Point3f()}));
}

// A tracked object that accelerates and then stops: the prediction runs ahead of it, and only the
// comparison with its last observed box keeps its id.
TEST(OCSTracker, SecondRoundRematchesAgainstTheLastObservation) {
    // The last moves are 80 pixels each and then 0. A prediction carried on to 520 would share 20
    // of 180 columns with the box at 440, a ratio of about 0.11, far below the 0.3 set here. The
    // last observed box is identical and scores 1.
    const std::vector<float> xs{0, 30, 60, 120, 200, 280, 360, 440, 440};
    for (const bool recovery : {true, false}) {
        SCOPED_TRACE(recovery);
        ObjectTrackerProperties p = properties(1);
        p.occlusionRatioThreshold = 0.3f;
        OCSTracker::State state(TrackerParameters::fromProperties(p));
        // This switch is reached through the state, which is why the test does not use the driver.
        state.recovery_round = recovery;
        std::vector<Tracklet> tracklets;
        for (const float x : xs) {
            state.update({detection(x, 0)}, {}, false);
            tracklets = state.get_tracklets();
        }
        if (recovery) {
            ASSERT_EQ(tracklets.size(), 1u);
            EXPECT_EQ(tracklets[0].id, 0);
            EXPECT_EQ(tracklets[0].status, Status::TRACKED);
        } else {
            // Without the second round the tracklet goes unmatched and the same detection starts
            // another one, so a single object ends up with two ids.
            ASSERT_EQ(tracklets.size(), 2u);
            EXPECT_EQ(tracklets[0].status, Status::LOST);
            EXPECT_EQ(tracklets[1].id, 1);
        }
    }
}

}  // namespace

namespace {

// Two objects share one box while they move; when they stop, one is seen on that box at object
// A's 3D position, and a detection far away in the image carries B's. In the second round both
// objects' last boxes score the same for the first detection, and the 3D tie-break gives it to A,
// whichever order the solver sees them in.
TEST(OCSTracker, SecondRoundTieIsBrokenByThreeDimensionalProximity) {
    const std::vector<float> xs{0, 30, 60, 120, 200, 280, 360, 440};
    const Point3f a(0, 0, 2000);
    const Point3f b(3000, 0, 2000);
    ObjectTrackerProperties p = properties(1);
    p.occlusionRatioThreshold = 0.3f;
    p.spatialAssociation = true;
    p.spatialAssociationWeight = 1.0f;
    p.spatialDistanceThreshold = 0.5f;
    for (const bool farFirst : {false, true}) {
        SCOPED_TRACE(farFirst);
        OCSTracker::State state(TrackerParameters::fromProperties(p));
        // Both detections have the same box in every frame, so the points alone tell A from B.
        // They are 3000 apart in x at equal depth.
        for (const float x : xs) state.update({detection(x, 0), detection(x, 0)}, {a, b}, false);
        auto tracklets = state.get_tracklets();
        ASSERT_EQ(tracklets.size(), 2u);
        // The tracklets come back in the order of the first detections, so the first belongs to A
        // and the second to B.
        const int idOfA = tracklets[0].id;
        const int idOfB = tracklets[1].id;

        const TrackerDetection onTheBox = detection(440, 0);
        // Placed 500 pixels lower, this box cannot overlap a 100 pixel high one. It carries B's
        // point to show that 3D proximity without any image overlap does not rematch B.
        const TrackerDetection farAway = detection(440, 500);
        if (farFirst) {
            // The points are swapped along with the detections, because a point belongs to the
            // detection with the same index.
            state.update({farAway, onTheBox}, {b, a}, false);
        } else {
            state.update({onTheBox, farAway}, {a, b}, false);
        }
        tracklets = state.get_tracklets();
        // The three are A, B and a new tracklet started by the distant detection.
        ASSERT_EQ(tracklets.size(), 3u);
        for (const Tracklet& t : tracklets) {
            if (t.id == idOfA) {
                EXPECT_EQ(t.status, Status::TRACKED);
            }
            if (t.id == idOfB) {
                EXPECT_EQ(t.status, Status::LOST);
            }
        }
    }
}

// Rematched in the second round, a NEW tracklet is confirmed by its tracker's hit streak (2 here),
// not by its age (3), so it stays NEW.
TEST(OCSTracker, SecondRoundConfirmsByHitStreak) {
    ObjectTrackerProperties p = properties(3);
    p.occlusionRatioThreshold = 0.3f;
    Driver d(p);
    d.step({detection(0, 0)});
    // Boxes 45 pixels apart share 55 of 145 columns, a ratio of about 0.38 and just above 0.3.
    // Going back to 0 in the next step therefore still fits the last box at 45, while a prediction
    // that has moved further right falls below the threshold.
    ASSERT_EQ(d.step({detection(45, 0)})[0].age, 2);
    const auto tracklets = d.step({detection(0, 0)});  // behind the prediction, on the last box
    ASSERT_EQ(tracklets.size(), 1u);
    EXPECT_EQ(tracklets[0].id, 0);
    EXPECT_EQ(tracklets[0].age, 3);
    EXPECT_EQ(tracklets[0].status, Status::NEW);
}

// Zero-area boxes give NaN overlaps: they never match anything, and nothing breaks.
TEST(OCSTracker, DegenerateBoxesNeverMatch) {
    Driver d(properties(1));
    // An empty box has zero intersection and zero union, and 0/0 is NaN. Since such a box never
    // matches, every step starts fresh tracklets for the two of them and drops the previous ones,
    // so their age stays 1.
    for (int i = 0; i < 5; ++i) {
        const auto tracklets = d.step({detection(10, 10, 0, 0), detection(10, 10, 0, 0), detection(300, 0)});
        for (const Tracklet& t : tracklets) {
            if (t.roi.width == 0.0f) {
                EXPECT_NE(t.status, Status::TRACKED);
                EXPECT_EQ(t.age, 1);
            }
        }
    }
    const auto tracklets = d.tracker.getTracklets();
    const auto tracked = std::count_if(tracklets.begin(), tracklets.end(),
                                       [](const Tracklet& t) { return t.status == Status::TRACKED; });
    // The one tracked object is the real box at 300, which shows that the NaN scores beside it do
    // not spoil its match.
    EXPECT_EQ(tracked, 1);
}

}  // namespace
