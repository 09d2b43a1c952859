#include <gtest/gtest.h>

#include "tracker/KalmanFilterNew.hpp"
#include "tracker/TrackerTestSupport.hpp"

namespace {

using Filter = tavk::impl::OCSTracker::State::KalmanFilterNew;
using tavk::test::vectorOf;

// A filter whose four dimensions evolve independently: H = F = I, R = I, Q = q · I, P = I. Its
// variance follows p ← p + q (predict) and p ← p / (p + 1) (correct), so the numbers of
// predictions and corrections show in P.
Filter scalarFilter(float q) {
    Filter f(4, 4, Filter::FilterType::OBSERVATION_CENTRIC);
    f.H = Eigen::MatrixXf::Identity(4, 4);
    f.Q = q * Eigen::MatrixXf::Identity(4, 4);
    return f;
}

TEST(KalmanFilter, StandardFilterKeepsNoHistoryAndCoastsOnPrediction) {
    Filter f(2, 2, Filter::FilterType::STANDARD);
    f.H = Eigen::MatrixXf::Identity(2, 2);
    f.predict();
    f.update(vectorOf({3, 4}));
    f.predict();
    const Eigen::VectorXf x = f.x;
    const Eigen::MatrixXf P = f.P;
    f.update(Eigen::VectorXf());
    EXPECT_EQ(f.x, x);
    EXPECT_EQ(f.P, P);
    EXPECT_EQ(f.z, Eigen::VectorXf::Zero(2));
    EXPECT_EQ(f.y, Eigen::MatrixXf::Zero(2, 1));
    EXPECT_EQ(f.measurement_history.entries(), 0);
    EXPECT_FALSE(f.has_snapshot);
}

TEST(KalmanFilter, PredictedCovarianceAndUpdatesBeforeTheFirstMeasurement) {
    Filter f = scalarFilter(0.5f);
    f.F(0, 1) = 2.0f;
    f.P(0, 0) = 3.0f;
    const Eigen::MatrixXf expected = f.F * f.P * f.F.transpose() + f.Q;
    f.predict();
    EXPECT_EQ(f.P, expected);

    f.update(Eigen::VectorXf());
    f.predict();
    f.update(Eigen::VectorXf());
    EXPECT_FALSE(f.has_snapshot);
    // The first measurement is a plain correction.
    f.predict();
    const Eigen::MatrixXf before = f.P;
    f.update(vectorOf({1, 1, 1, 1}));
    EXPECT_NEAR(f.P(3, 3), before(3, 3) / (before(3, 3) + 1.0f), 1e-6f);
}

TEST(KalmanFilter, ReUpdateInterpolatesWidthAndHeightOverAOneFrameGap) {
    Filter f = scalarFilter(0.0f);
    const Eigen::VectorXf box1 = vectorOf({0, 0, 100, 1});
    const Eigen::VectorXf box2 = vectorOf({10, 20, 400, 1});
    f.predict();
    f.update(box1);  // x = box1 / 2, p = 1/2
    f.predict();
    f.update(Eigen::VectorXf());
    EXPECT_TRUE(f.has_snapshot);
    f.predict();
    f.update(box2);
    // Restored (box1 / 2, p 1/2); virtual (5, 10, 225, 1) with gain 1/3; predict; virtual box2
    // with gain 1/4; the real box2 with gain 1/5.
    const Eigen::VectorXf virtual1 = vectorOf({5, 10, 225, 1});
    Eigen::VectorXf x = box1 / 2.0f;
    x += (virtual1 - x) / 3.0f;
    x += (box2 - x) / 4.0f;
    x += (box2 - x) / 5.0f;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(f.x[i], x[i], 1e-4f * (1.0f + std::abs(x[i]))) << i;
        EXPECT_NEAR(f.P(i, i), 0.2f, 1e-6f);
    }
}

TEST(KalmanFilter, GapOfNFramesRunsNPlusOneCorrectionsAndNPredictions) {
    for (const int missed : {1, 2, 5, 12}) {
        SCOPED_TRACE(missed);
        const float q = 0.5f;
        Filter f = scalarFilter(q);
        double p = 1.0;
        const auto predict = [&] { p += q; };
        const auto correct = [&] { p = p / (p + 1.0); };
        for (int i = 0; i < 3; ++i) {
            f.predict();
            predict();
            f.update(vectorOf({1, 2, 3, 4}));
            correct();
        }
        f.predict();
        predict();
        const double snapshot = p;
        f.update(Eigen::VectorXf());
        for (int i = 1; i < missed; ++i) {
            f.predict();
            f.update(Eigen::VectorXf());
        }
        f.predict();
        f.update(vectorOf({2, 3, 4, 5}));
        p = snapshot;
        for (int i = 0; i <= missed; ++i) {
            correct();
            if (i < missed) predict();
        }
        correct();  // the real measurement
        EXPECT_NEAR(f.P(0, 0), p, 1e-6);
    }
}

TEST(KalmanFilter, HistoryHoldsOneEntryPerUpdateBackToTheLastMeasurementOnly) {
    Filter f = scalarFilter(0.1f);
    for (int i = 0; i < 1000; ++i) {
        f.predict();
        f.update(vectorOf({1, 2, 3, 4}));
    }
    EXPECT_EQ(f.measurement_history.entries(), 2);
    for (int i = 0; i < 7; ++i) {
        f.predict();
        f.update(Eigen::VectorXf());
    }
    EXPECT_EQ(f.measurement_history.entries(), 2 + 7);
    f.predict();
    f.update(vectorOf({1, 2, 3, 4}));
    // The measurement that ended the gap stays: the next gap starts from it.
    EXPECT_EQ(f.measurement_history.newest, vectorOf({1, 2, 3, 4}));
    EXPECT_EQ(f.measurement_history.gap, 8);
    EXPECT_EQ(f.measurement_history.entries(), 9);
}

}  // namespace
