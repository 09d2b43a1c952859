// The IMU buffers of the odometry node: the sample a frame takes at its time, and what stays.
#include <gtest/gtest.h>

#include "slam/ImuBuffers.hpp"

namespace {

using tavk::impl::ImuBuffers;
using Value = tavk::impl::ImuSeries::Value;

constexpr double W = ImuBuffers::WINDOW;

// Both sensors hold the same entries, so one expected value and one list of remaining times serve
// for both series.
ImuBuffers twoSamples() {
    ImuBuffers b;
    for (auto* s : {&b.accelerometer, &b.gyroscope}) {
        s->insert(1.0, {0, 10, -4}, W);
        s->insert(2.0, {2, 20, 4}, W);
    }
    return b;
}

TEST(ImuBuffers, SampleAtFrameTime) {
    struct Case {
        const char* name;
        double t;
        bool sampled;
        std::array<double, 3> value;
        std::vector<double> remaining;
    };
    for (const auto& c : std::vector<Case>{
             {"equal time uses the sample", 2.0, true, {2, 20, 4}, {2.0}},
             {"before the first uses the first", 0.5, true, {0, 10, -4}, {1.0, 2.0}},
             {"after the last gets none and keeps everything", 2.5, false, {}, {1.0, 2.0}},
             {"halfway interpolates and erases the older", 1.5, true, {1, 15, 0}, {2.0}},
         }) {
        SCOPED_TRACE(c.name);
        // Sampling erases older entries, so each case needs fresh buffers.
        auto b = twoSamples();
        const auto s = b.sampleAt(c.t);
        ASSERT_EQ(s.has_value(), c.sampled);
        if (s) {
            EXPECT_EQ(s->accelerometer, c.value);
            EXPECT_EQ(s->gyroscope, c.value);
        }
        for (const auto* series : {&b.accelerometer, &b.gyroscope}) {
            std::vector<double> times;
            for (const auto& [t, v] : series->values()) times.push_back(t);
            EXPECT_EQ(times, c.remaining);
        }
    }
}

TEST(ImuBuffers, DuplicateTimeKeepsTheFirstAndOneShortSeriesGivesNothing) {
    ImuBuffers b;
    b.accelerometer.insert(1.0, {1, 1, 1}, W);
    b.accelerometer.insert(1.0, {9, 9, 9}, W);
    b.gyroscope.insert(0.5, {3, 3, 3}, W);
    EXPECT_EQ(b.accelerometer.values().at(1.0), (Value{1, 1, 1}));
    // The gyroscope ends before the frame: no sample, and the accelerometer keeps its entry.
    EXPECT_FALSE(b.sampleAt(0.8).has_value());
    EXPECT_EQ(b.accelerometer.size(), 1u);
    // Now 0.5 and 1.0 bracket the frame at 0.8: the fraction is 0.3 / 0.5 = 0.6 and the value 3 +
    // 2 * 0.6 = 4.2, compared with a tolerance because 0.6 has no exact binary form. The
    // accelerometer's only entry is later than the frame and is used unchanged.
    b.gyroscope.insert(1.0, {5, 5, 5}, W);
    const auto s = b.sampleAt(0.8);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->accelerometer, (std::array<double, 3>{1, 1, 1}));
    EXPECT_NEAR(s->gyroscope[0], 3.0f + (5.0f - 3.0f) * 0.6f, 1e-6);
}

TEST(ImuBuffers, ReadingsNoFrameTakesAreDroppedAfterTheWindow) {
    ImuBuffers b;
    // Nothing samples these buffers, so insertion alone must drop old readings. The newest is at
    // 15.0, and the oldest one kept must lie less than one 0.005 step above 15.0 - W; the 1e-9
    // absorbs rounding in the times.
    for (int i = 0; i <= 3000; ++i) b.gyroscope.insert(i * 0.005, {0, 0, 0}, W);  // 15 s at 200 Hz
    EXPECT_GE(b.gyroscope.values().begin()->first, 15.0 - W - 1e-9);
    EXPECT_LT(b.gyroscope.values().begin()->first, 15.0 - W + 0.005);
    EXPECT_GE(b.gyroscope.size(), 2000u);
}

}  // namespace
