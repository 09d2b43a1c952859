/*
 * Exercises the single-object tracker from its helper functions up to a long run against a NumPy
 * reference. A tracker is built from a first box and then driven frame by frame: predict advances
 * its age and both filters, and update takes a box, a 3D point, both or neither. One filter
 * follows the box in the image, the other the point in space, and the latter also depends on the
 * frame interval set before predict. Most cases write or read the filter matrices directly, so
 * they pin the state layout as well as the results.
 */
#include <cmath>
#include <map>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/PythonPeer.hpp"
#include "tracker/KalmanBoxTracker.hpp"
#include "tracker/TrackerTestSupport.hpp"

namespace {

using BoxTracker = tavk::impl::OCSTracker::State::KalmanBoxTracker;
using tavk::Point3f;
using tavk::impl::convert_bbox_to_z;
using tavk::impl::convert_x_to_bbox;
using tavk::impl::k_previous_obs;
using tavk::impl::speed_direction;
using tavk::test::vectorOf;

// Stands for "no 3D point" at construction: its depth of 0 leaves spatial_initialized false.
const Point3f kNoPoint{0, 0, 0};

TEST(BoxTracker, BoxConversionsAndDirection) {
    // The measurement is centre x, centre y, area and width / height; the score is dropped. The
    // comparison is exact, so the ratio is expected a hair below 10 / 20.
    const Eigen::VectorXf z = convert_bbox_to_z(vectorOf({0, 0, 10, 20, 0.9f}));
    EXPECT_EQ(z, vectorOf({5, 10, 200, 0.49999997f}));
    // The way back: width = sqrt(200 * 0.5) = 10 and height = 200 / 10 = 20, around centre (5,
    // 10). The three rates at the end play no part.
    EXPECT_EQ(convert_x_to_bbox(vectorOf({5, 10, 200, 0.5f, 1, 1, 1})), vectorOf({0, 0, 10, 20}));
    // A negative area puts a negative number under the square root, and the NaN is passed on
    // rather than hidden.
    EXPECT_TRUE(std::isnan(convert_x_to_bbox(vectorOf({5, 10, -200, 0.5f}))[0]));

    EXPECT_EQ(speed_direction(vectorOf({0, 0, 2, 2}), vectorOf({0, 0, 2, 2})), Eigen::Vector2f(0, 0));
    const Eigen::Vector2f moved = speed_direction(vectorOf({0, 0, 2, 2}), vectorOf({3, 4, 5, 6}));
    EXPECT_NEAR(moved[0], 0.8f, 1e-6f);  // vertical first
    EXPECT_NEAR(moved[1], 0.6f, 1e-6f);
}

TEST(BoxTracker, PreviousObservationLookBack) {
    const Eigen::VectorXf three = vectorOf({3, 3, 3, 3, 3});
    const Eigen::VectorXf five = vectorOf({5, 5, 5, 5, 5});
    const Eigen::VectorXf ten = vectorOf({10, 10, 10, 10, 10});
    // The arguments after the history are the current age and how far to look back. At age 6 with
    // reach 3 the candidates are ages 3, 4 and 5, oldest first, so 3 wins over 5. If none is held,
    // or the reach is 0, the newest entry is returned whatever its age; an empty history gives
    // five times -1.
    EXPECT_EQ(k_previous_obs({}, 6, 2), Eigen::VectorXf::Constant(5, -1.0f));
    EXPECT_EQ(k_previous_obs({{3, three}, {5, five}}, 6, 2), five);
    EXPECT_EQ(k_previous_obs({{3, three}, {5, five}}, 6, 3), three);
    EXPECT_EQ(k_previous_obs({{10, ten}}, 6, 3), ten);
    EXPECT_EQ(k_previous_obs({{3, three}, {5, five}}, 6, 0), five);
}

// The ring against a sorted map through growth, wrap-around, replaced ages and late older ones.
TEST(BoxTracker, ObservationHistoryAgreesWithASortedMap) {
    std::mt19937 rng(7);
    std::map<int, Eigen::VectorXf> expected;
    tavk::impl::ObservationHistory history;
    int age = 0;
    for (int step = 0; step < 3000; ++step) {
        // Of 20 equally likely kinds, 0-11 add a newer age, 12-13 write at or before the current
        // one, and 14-19 drop the oldest. Kinds 14-18 drop only above 50 entries, so the history
        // can grow; kind 19 drops at any size and can empty it.
        const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
        // The step number as content tells a replaced box from the one it replaced.
        const Eigen::VectorXf box = Eigen::VectorXf::Constant(5, static_cast<float>(step));
        int at = age;
        if (kind < 12) {
            // Steps of up to 3 leave holes between the ages, which find must report as absent.
            at = age += std::uniform_int_distribution<int>(1, 3)(rng);  // the tracker's frames
        } else if (kind < 14) {
            at = age - std::uniform_int_distribution<int>(0, 40)(rng);  // replaced, or older
        }
        if (kind < 14) {
            expected[at] = box;
            history.record(at, box);
        } else if (!expected.empty() && (kind < 19 || expected.size() > 50)) {
            expected.erase(expected.begin());
            history.dropOldest();
        }
        ASSERT_EQ(history.size(), expected.size()) << "step " << step;
        // An empty map has no first or last element to compare with.
        if (expected.empty()) continue;
        ASSERT_EQ(history.oldestAge(), expected.begin()->first);
        ASSERT_EQ(history.newestAge(), expected.rbegin()->first);
        ASSERT_EQ(history.newest(), expected.rbegin()->second);
        // The window reaches past both ends of a short history, including one age that has not
        // been recorded yet.
        for (int probe = age - 60; probe <= age + 1; ++probe) {
            const auto found = expected.find(probe);
            const Eigen::VectorXf* held = history.find(probe);
            ASSERT_EQ(held != nullptr, found != expected.end()) << "age " << probe << " at step " << step;
            if (held != nullptr) {
                ASSERT_EQ(*held, found->second);
            }
        }
    }
}

TEST(BoxTracker, ConstructionMatricesAndCounters) {
    BoxTracker t(vectorOf({0, 0, 10, 20, 0.7f}), 4, kNoPoint, 1);
    Eigen::VectorXf p(7);
    // The variances start at 10 for the four measured values and 10000 for the three rates, which
    // a single box says nothing about.
    p << 10, 10, 10, 10, 10000, 10000, 10000;
    EXPECT_EQ(t.kf->P, Eigen::MatrixXf(p.asDiagonal()));
    EXPECT_EQ(t.kf->R, Eigen::MatrixXf(vectorOf({1, 1, 10, 10}).asDiagonal()));
    EXPECT_EQ(t.kf->Q(4, 4), 0.01f);
    EXPECT_EQ(t.kf->Q(6, 6), 0.01f * 0.01f);
    EXPECT_EQ(t.score, 0.7f);
    EXPECT_EQ(t.last_observation, Eigen::VectorXf::Constant(5, -1.0f));
    EXPECT_FALSE(t.spatial_initialized);

    t.predict();
    EXPECT_EQ(t.time_since_update, 1);
    // The first matched update has no earlier observation: no direction yet.
    const Eigen::VectorXf box = vectorOf({1, 0, 11, 20, 0.8f});
    // predict has already raised the age to 1, so this box is stored under age 1.
    t.update(&box, 5, nullptr);
    EXPECT_EQ(t.velocity, Eigen::Vector2f(0, 0));
    ASSERT_EQ(t.observations.size(), 1u);
    EXPECT_EQ(t.observations.oldestAge(), 1);
    EXPECT_EQ(t.label, 5);
    EXPECT_EQ(t.hit_streak, 1);
    EXPECT_EQ(t.time_since_update, 0);

    // Consecutive match: measured from the previous frame's box; after a miss from the last one.
    t.predict();
    const Eigen::VectorXf right = vectorOf({4, 0, 14, 20, 0.8f});
    t.update(&right, 5, nullptr);
    // The centre moved from (6, 10) to (9, 10), purely to the right; velocity holds the vertical
    // part first.
    EXPECT_NEAR(t.velocity[1], 1.0f, 1e-6f);
    t.predict();
    // A null box records a miss. The streak is checked after the following predict, where it must
    // be 0.
    t.update(nullptr, 0, nullptr);
    t.predict();
    EXPECT_EQ(t.hit_streak, 0);
    const Eigen::VectorXf down = vectorOf({4, 5, 14, 25, 0.8f});
    t.update(&down, 5, nullptr);
    // Age 3 has no box, so the direction starts at age 2: from (9, 10) to (9, 15), straight down.
    EXPECT_NEAR(t.velocity[0], 1.0f, 1e-6f);
    EXPECT_NEAR(t.velocity[1], 0.0f, 1e-6f);
}

TEST(BoxTracker, ShrinkingAreaStopsAtZeroRate) {
    BoxTracker t(vectorOf({0, 0, 10, 5, 1}), 0, kNoPoint, 1);
    // Element 2 is the area and element 6 its rate per frame. 50 - 60 would make the area
    // negative, so the rate is zeroed before the step and the area stays 50.
    t.kf->x[6] = -60.0f;
    t.predict();
    EXPECT_EQ(t.kf->x[6], 0.0f);
    EXPECT_EQ(t.kf->x[2], 50.0f);
}

TEST(BoxTracker, NearZeroPlaceholderSumCountsAsObservation) {
    BoxTracker t(vectorOf({0, 0, 10, 10, 1}), 0, kNoPoint, 1);
    // The real placeholder sums to -5 and means "no earlier box". This one must pass as a box:
    // from its centre (-0.25, 0) to (15, 5) the horizontal share is about 15.25 / 16.05 = 0.95.
    t.last_observation = vectorOf({-0.5f, 0, 0, 0, 0});  // sums to -0.5, truncated to 0
    t.predict();
    const Eigen::VectorXf box = vectorOf({10, 0, 20, 10, 1});
    t.update(&box, 0, nullptr);
    EXPECT_GT(t.velocity[1], 0.9f);
}

TEST(BoxTracker, ObservationsKeepAtMost301Entries) {
    BoxTracker t(vectorOf({0, 0, 10, 10, 1}), 0, kNoPoint, 1);
    for (int i = 0; i < 400; ++i) {
        t.predict();
        const Eigen::VectorXf box = vectorOf({float(i), 0, float(i) + 10, 10, 1});
        t.update(&box, 0, nullptr);
        ASSERT_LE(t.observations.size(), 301u);
    }
    EXPECT_EQ(t.observations.size(), 301u);
    EXPECT_EQ(t.observations.newestAge(), 400);
    // Ages run from 1 to 400; keeping 100 to 400 inclusive makes 301 entries.
    EXPECT_EQ(t.observations.oldestAge(), 100);
}

TEST(SpatialModel, ProcessNoiseForFrameIntervals) {
    BoxTracker t(vectorOf({0, 0, 10, 10, 1}), 0, kNoPoint, 1);
    // A reference, so the checks further down see the matrix as each interval change leaves it.
    const Eigen::MatrixXf& Q = t.spatial_kf->Q;
    // The values fit q * dt^4 / 4 for position, q * dt^3 / 2 between position and speed, and q *
    // dt^2 for speed, with dt = 1/30 and q = 6250000.
    EXPECT_FLOAT_EQ(Q(0, 0), 1.9290129f);
    EXPECT_FLOAT_EQ(Q(0, 3), 115.74076f);
    EXPECT_FLOAT_EQ(Q(3, 0), 115.74076f);
    EXPECT_FLOAT_EQ(Q(3, 3), 6944.4453f);
    EXPECT_EQ(t.spatial_kf->F(2, 5), 1.0f / 30.0f);

    t.update_spatial_model_dt(0.004f);
    // The formula gives 0.0004 for 4 ms, so this entry shows a floor of 0.001; the other two, 0.2
    // and 100, are above it.
    EXPECT_EQ(Q(1, 1), 0.001f);
    EXPECT_FLOAT_EQ(Q(1, 4), 0.2f);
    EXPECT_FLOAT_EQ(Q(4, 4), 100.0f);

    // An interval of 0 falls back to 1/30 s instead of freezing the model.
    t.update_spatial_model_dt(0.0f);
    EXPECT_FLOAT_EQ(Q(2, 2), 1.9290129f);
    EXPECT_EQ(t.spatial_kf->F(0, 3), 1.0f / 30.0f);
}

TEST(SpatialModel, DepthScaledNoiseAndInitialisation) {
    BoxTracker t(vectorOf({0, 0, 10, 10, 1}), 0, kNoPoint, 1);
    t.predict();
    const Point3f far{100, -50, 4000};
    // A point alone, without a box, is enough to initialise the spatial filter.
    t.update(nullptr, 0, &far);
    // The noise is set from the depth: 90 squared sideways and 160 squared in depth at 4000. The
    // initial P follows from it, a quarter of R for position and 100 times R for speed.
    EXPECT_EQ(t.spatial_kf->R, Eigen::MatrixXf(vectorOf({8100, 8100, 25600}).asDiagonal()));
    EXPECT_EQ(t.spatial_kf->P,
              Eigen::MatrixXf(vectorOf({2025, 2025, 6400, 810000, 810000, 2560000}).asDiagonal()));
    EXPECT_TRUE(t.spatial_initialized);
    EXPECT_TRUE(t.spatial_position.valid);
    EXPECT_EQ(t.spatial_position.position.z, 4000.0f);

    const Point3f near{0, 0, 1000};
    t.predict();
    t.update(nullptr, 0, &near);
    EXPECT_FLOAT_EQ(t.spatial_kf->R(0, 0), 3164.0625f);
    EXPECT_FLOAT_EQ(t.spatial_kf->R(2, 2), 10000.0f);

    // A depth below 1 mm is no observation: the initialised filter only predicts.
    t.predict();
    // A copy, not a reference: it has to keep the state from before update.
    const Eigen::VectorXf predicted = t.spatial_kf->x;
    const Point3f shallow{0, 0, 0.5f};
    t.update(nullptr, 0, &shallow);
    EXPECT_EQ(t.spatial_kf->x, predicted);

    BoxTracker empty(vectorOf({0, 0, 10, 10, 1}), 0, kNoPoint, 1);
    empty.predict();
    empty.update(nullptr, 0, &shallow);
    EXPECT_FALSE(empty.spatial_initialized);
    EXPECT_FALSE(empty.spatial_position.valid);
}

TEST(SpatialModel, PredictedDepthBelowOneIsInvalidObservedDepthIsValid) {
    BoxTracker t(vectorOf({0, 0, 10, 10, 1}), 0, Point3f{0, 0, 5}, 1);
    // A point given to the constructor starts from fixed variances, unlike the depth-scaled ones
    // of a first point given to update.
    EXPECT_EQ(t.spatial_kf->P, Eigen::MatrixXf(vectorOf({10, 10, 10, 10000, 10000, 10000}).asDiagonal()));
    t.spatial_kf->x[5] = -300.0f;  // mm/s towards the camera
    // In 1/30 s the depth falls by 10, from 5 to -5, so the predicted position is invalid. An
    // observed depth of exactly 1 is still accepted.
    t.predict();
    EXPECT_FALSE(t.spatial_position.valid);
    const Point3f touching{0, 0, 1.0f};
    t.update(nullptr, 0, &touching);
    EXPECT_TRUE(t.spatial_position.valid);
}

// One tracked object over 1000 frames with gaps of every length, irregular frame intervals and
// 3D points that come and go, against the NumPy reference.
TEST(BoxTracker, TracesEqualTheNumPyReference) {
    constexpr int kFrames = 1000;
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> jitter(-1.5f, 1.5f);
    std::uniform_real_distribution<float> interval(0.02f, 0.06f);
    std::uniform_int_distribution<int> gapLength(1, 8);
    std::bernoulli_distribution startGap(0.06);
    std::bernoulli_distribution pointMissing(0.15);

    std::string text = std::to_string(kFrames) + "\n";
    std::vector<std::vector<double>> ours;
    std::unique_ptr<BoxTracker> tracker;
    int gapLeft = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        const float dt = frame % 97 == 50 ? 0.0f : interval(rng);  // a repeated timestamp now and then
        const float t = static_cast<float>(frame);
        const float cx = 300.0f + 150.0f * std::sin(t * 0.02f) + jitter(rng);
        const float cy = 200.0f + 0.1f * t + jitter(rng);
        const float w = 60.0f + 20.0f * std::sin(t * 0.05f) + jitter(rng);
        const float h = 120.0f + jitter(rng);
        if (frame > 0 && gapLeft == 0 && startGap(rng)) gapLeft = frame % 5 == 0 ? 1 : gapLength(rng);
        // Read before the countdown below; the other way round, a gap of one frame would vanish.
        // Frame 0 needs a box because it constructs the tracker.
        const bool hasBox = frame == 0 || gapLeft == 0;
        if (gapLeft > 0) --gapLeft;
        const bool hasPoint = hasBox && !pointMissing(rng);
        const Eigen::VectorXf box = vectorOf({cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, 0.9f});
        const Point3f point{cx * 3.0f, cy * 2.0f, 2500.0f + 800.0f * std::sin(t * 0.01f) + 20.0f * jitter(rng)};
        // Nine significant digits bring a float back unchanged, so both sides work on identical
        // input. The box is written even when its flag is 0, which keeps the number of fields per
        // line constant.
        text += fmt::format("{:.9g} {} {:.9g} {:.9g} {:.9g} {:.9g} {:.9g} {} {:.9g} {:.9g} {:.9g}\n", dt,
                            hasBox ? 1 : 0, box[0], box[1], box[2], box[3], box[4], hasPoint ? 1 : 0, point.x,
                            point.y, point.z);
        if (!tracker) {
            tracker = std::make_unique<BoxTracker>(box, 0, hasPoint ? point : kNoPoint, 1);
            tracker->update_spatial_model_dt(dt);
        } else {
            // The interval has to be set before predict, which uses the matrices built from it.
            tracker->update_spatial_model_dt(dt);
            tracker->predict();
            tracker->update(hasBox ? &box : nullptr, 0, hasPoint ? &point : nullptr);
        }
        // 27 values per frame: box state, its variances, spatial state, its variances, and the
        // flag. The reference output is read in this same order.
        std::vector<double> row;
        for (int i = 0; i < 7; ++i) row.push_back(tracker->kf->x[i]);
        for (int i = 0; i < 7; ++i) row.push_back(tracker->kf->P(i, i));
        for (int i = 0; i < 6; ++i) row.push_back(tracker->spatial_kf->x[i]);
        for (int i = 0; i < 6; ++i) row.push_back(tracker->spatial_kf->P(i, i));
        row.push_back(tracker->spatial_initialized ? 1 : 0);
        ours.push_back(row);
    }
    tavk::test::ScratchFile input("tracker-kalman");
    input.write(text);
    std::istringstream reference(
        tavk::test::runPythonPeer(tavk::test::peerScript("kalman_reference.py"), {input.path()}));
    for (int frame = 0; frame < kFrames; ++frame) {
        for (std::size_t i = 0; i < ours[frame].size(); ++i) {
            double expected = 0.0;
            ASSERT_TRUE(reference >> expected) << "reference output ended early";
            const double actual = ours[frame][i];
            // Single precision relative to the value, and to the state's scale for values near 0.
            const double tolerance = 2e-4 * std::abs(expected) + (i < 7 || (i >= 14 && i < 20) ? 2e-2 : 1e-3);
            // Indices 0-6 and 14-19 are state values and get the wider absolute margin of 0.02;
            // variances and the flag get 0.001.
            ASSERT_NEAR(actual, expected, tolerance) << "frame " << frame << " value " << i;
        }
    }
}

}  // namespace
