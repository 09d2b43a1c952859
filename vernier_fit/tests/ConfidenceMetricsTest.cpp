// The calibration and data confidence processes: the worked metric values, the transforms and
// minimum, their caches, and data confidence on rigs of growing noise.

#include <stdexcept>

#include <gtest/gtest.h>

#include "SolverTestSupport.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "features/metrics/ComputeMetricProcesses.hpp"

namespace vrnf {
namespace {

// Checks the processes that condense reprojection errors and two camera calibrations into one
// confidence value. The helpers build calibrations, error lists and metric records, and
// rateCalibration runs them through a calibration confidence process; the data confidence tests
// create their process directly. A ResultStorage carries the input, either ready-made errors or
// matches from which the process has to work them out. Every factory gets a new World, so the
// ResultStorage and the calibrations are all that two ratings can share.
std::shared_ptr<ProcessFactory> makeFactory() { return std::make_shared<ProcessFactory>(std::make_shared<World>()); }

std::shared_ptr<const CameraCalibration> calibration(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
    // Stored column by column: the principal point (640, 400) fills the last column, so it stands
    // at the end of the array.
    const std::array<double, 9> k{800, 0, 0, 0, 800, 0, 640, 400, 1};
    return std::make_shared<const CameraCalibration>(test::toArray(test::vectorOfRotation(R)), test::toArray(t), k,
                                                     PerspectiveDistortion{});
}

std::shared_ptr<ResultStorage> withErrors(std::vector<double> e1, std::vector<double> e2) {
    auto results = std::make_shared<ResultStorage>();
    // Only the first of the three lists is filled, so each side's errors are exactly the values
    // passed in.
    results->reprojectionErrors1 =
        std::make_shared<const ScalarStorage>(std::move(e1), std::vector<double>{}, std::vector<double>{});
    results->reprojectionErrors2 =
        std::make_shared<const ScalarStorage>(std::move(e2), std::vector<double>{}, std::vector<double>{});
    return results;
}

MetricParameters record(int32_t type, double scale, int32_t transform, bool filtered = false) {
    MetricParameters metric;
    metric.type = type;
    metric.scale = scale;
    metric.transform = transform;
    // A new MetricParameters brings a filter chain of its own. It is emptied by default so that
    // every error counts, and kept when `filtered` is set.
    if(!filtered) metric.filterChain.filters.clear();
    return metric;
}

Result<double> rateCalibration(const std::shared_ptr<ResultStorage>& results, std::vector<MetricParameters> records,
                               std::shared_ptr<const CameraCalibration> a = nullptr,
                               std::shared_ptr<const CameraCalibration> b = nullptr) {
    if(!a) a = calibration(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    // Without calibrations from the caller, camera B sits 7.5 cm beside camera A with no rotation
    // between them.
    if(!b) b = calibration(Eigen::Matrix3d::Identity(), Eigen::Vector3d(-0.075, 0, 0));
    // Creation needs one record even if the list is empty, so a default stands in. The first
    // record is read here before setMetrics takes the list over, and the two steps must keep this
    // order.
    auto process = makeFactory()->createComputeCalibrationConfidence(a, b, results, records.empty() ? MetricParameters{}
                                                                                                    : records.front());
    process->setMetrics(std::move(records));
    process->runAndWait();
    return process->result();
}

TEST(ConfidenceMetrics, ValuesTransformsAndMinimum) {
    struct Case {
        const char* name;
        std::vector<double> e1, e2;
        std::vector<MetricParameters> records;
        uint32_t code;
        double value;
    };
    // The values for transform 1 fit 1 / (1 + scale * error): 1 / (1 + 4 * 0.5) = 1/3, and 1 / (1
    // + 14/3 * 0.5) = 0.3. Transform 2 fits the same form with the error squared, 1 / (1 + 4 *
    // 0.25) = 0.5, and transform 3 passes the scaled mean through. With several records the
    // smallest value wins, but an unsupported first record fails the whole rating with value 0.
    const std::vector<Case> cases{
        {"mean of the kept errors", {1, 2, 3}, {}, {record(1, 1.0, 3)}, 0, 2.0},
        {"transform 2", {0.5}, {0.5}, {record(1, 4.0, 2)}, 0, 0.5},
        {"transform 1", {0.5}, {0.5}, {record(1, 4.0, 1)}, 0, 1.0 / 3.0},
        {"zero error", {0.0}, {0.0}, {record(1, 4.0, 2)}, 0, 1.0},
        {"the smallest confidence", {0.5}, {0.5}, {record(1, 0.5, 1), record(1, 14.0 / 3.0, 1)}, 0, 0.3},
        {"order does not matter", {0.5}, {0.5}, {record(1, 14.0 / 3.0, 1), record(1, 0.5, 1)}, 0, 0.3},
        {"unsupported first type", {0.5}, {0.5}, {record(7, 1.0, 1), record(1, 1.0, 1)}, 0xEA101, 0.0},
        {"no errors", {}, {}, {record(1, 1.0, 1)}, 0xEA101, 0.0},
        {"no records", {0.5}, {0.5}, {}, 0xEA101, 0.0},
    };
    for(const Case& c : cases) {
        // Each case gets its own storage, so no errors carry over from the case before.
        const Result<double> rated = rateCalibration(withErrors(c.e1, c.e2), c.records);
        EXPECT_EQ(rated.code, c.code) << c.name;
        EXPECT_NEAR(rated.value, c.value, 1e-15) << c.name;
    }
}

TEST(ConfidenceMetrics, RecordsWithAnotherFilterChainAreRatedOnTheirOwnErrors) {
    // Unfiltered the mean of the ten errors is 22; the MAD chain keeps 1..4 on both sides, mean
    // 2.5. A cache shared between the two records would rate both at 22.
    const std::vector<double> errors{1, 2, 3, 4, 100};
    // The smaller of the two ratings is returned, here 2.5 against 22.
    const Result<double> rated =
        rateCalibration(withErrors(errors, errors), {record(1, 1.0, 3), record(1, 1.0, 3, true)});
    EXPECT_EQ(rated.code, 0u);
    EXPECT_DOUBLE_EQ(rated.value, 2.5);
    // With the filtered record first, the later rating of 22 must not replace the smaller 2.5.
    const Result<double> reversed =
        rateCalibration(withErrors(errors, errors), {record(1, 1.0, 3, true), record(1, 1.0, 3)});
    EXPECT_DOUBLE_EQ(reversed.value, 2.5);
}

TEST(ConfidenceMetrics, DataConfidenceVariance) {
    const auto a = calibration(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    const auto b = calibration(Eigen::Matrix3d::Identity(), Eigen::Vector3d(-0.075, 0, 0));
    {
        // The errors have mean 2 and squared deviations 1, 0 and 1, so the variance is 2 / 3. The
        // sum is divided by the count; dividing by one less would give 1.
        auto process = makeFactory()->createComputeDataConfidence(a, b, withErrors({1, 2, 3}, {}), record(1, 1.0, 3));
        // Handing in both calibrations spares the recalibration, for which this storage holds no
        // matches.
        process->setRecalibratedCalibrations(a, b);
        process->runAndWait();
        EXPECT_EQ(process->result().code, 0u);
        EXPECT_NEAR(process->result().value, 2.0 / 3.0, 1e-15);
    }
    {
        // Type 2 is not accepted for data confidence. The run ends with an error code and value 0
        // but does not throw, although the storage has no matches either.
        auto process = makeFactory()->createComputeDataConfidence(a, b, withErrors({1, 2, 3}, {}), record(2, 1.0, 3));
        process->runAndWait();
        EXPECT_EQ(process->result().code, 0xEA101u);
        EXPECT_EQ(process->result().value, 0.0);
    }
    {
        auto process = makeFactory()->createComputeDataConfidence(a, b, std::make_shared<ResultStorage>(),
                                                                  record(1, 1.0, 3));
        // With neither errors nor matches there is nothing to rate, so the run throws, and the
        // result still carries the error code for callers that read it later.
        EXPECT_THROW(process->runAndWait(), std::runtime_error);
        EXPECT_EQ(process->result().code, 0xEA101u);
    }
}

TEST(ConfidenceMetrics, DataConfidenceFallsAsNoiseGrows) {
    const test::RigTruth truth;
    const auto a = calibration(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    // The current calibration is a little off; each rating recalibrates from the data.
    const auto b = calibration(test::rotationOfVector({0.005, -0.01, 0.004}), truth.t);
    // Starts above 1, the largest value transform 1 gives for a variance, so the first comparison
    // always passes.
    double previous = 2.0;
    for(const double noise : {0.25, 0.5, 1.0, 2.0}) {
        // Count and seed stay the same in each round, which leaves the noise as the only setting
        // that changes.
        const test::SyntheticMatches m = test::makeMatches({.count = 1000, .seed = 71, .noisePx = noise});
        // A new storage for each noise level keeps the errors of one level from being rated again
        // at the next.
        auto results = std::make_shared<ResultStorage>();
        results->matches = std::make_shared<const MatchStorage>(nullptr, nullptr, m.a, m.b, nullptr, nullptr);
        // Under transform 1 this scale maps a variance of 1e-7 to 0.5, so very small variances
        // still give clearly different ratings.
        MetricParameters metric = record(1, 1e7, 1, true);
        auto process = makeFactory()->createComputeDataConfidence(a, b, results, metric);
        process->runAndWait();
        ASSERT_EQ(process->result().code, 0u) << noise;
        EXPECT_LT(process->result().value, previous) << noise;
        EXPECT_GT(process->result().value, 0.0);
        previous = process->result().value;
    }
}

TEST(ConfidenceMetrics, RotationChangeOfAFreshRecalibration) {
    const test::SyntheticMatches m = test::makeMatches({.count = 1000, .seed = 72, .noisePx = 0.0});
    const auto a = calibration(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    // The rated B is off from the truth by 0.01 rad about the y axis of camera B.
    const Eigen::Matrix3d off = Eigen::AngleAxisd(0.01, Eigen::Vector3d::UnitY()).toRotationMatrix() * m.truth.R;
    const auto b = calibration(off, m.truth.t);
    auto results = std::make_shared<ResultStorage>();
    results->matches = std::make_shared<const MatchStorage>(nullptr, nullptr, m.a, m.b, nullptr, nullptr);
    // The turn about y shows up in types 3 and 5 as the full 0.01 rad, while types 2 and 4 must
    // stay near zero. The matches carry no noise, so a tolerance of 2e-5 rad is enough.
    for(const auto& [type, expected] : std::vector<std::pair<int32_t, double>>{{2, 0.0}, {3, 0.01}, {4, 0.0}, {5, 0.01}}) {
        // The storage is shared by the four ratings, so both error lists are cleared to make each
        // rating start from the matches.
        results->reprojectionErrors1.reset();
        results->reprojectionErrors2.reset();
        const Result<double> rated = rateCalibration(results, {record(type, 1.0, 3)}, a, b);
        EXPECT_EQ(rated.code, 0u);
        EXPECT_NEAR(rated.value, expected, 2e-5) << type;
    }
}

}  // namespace
}  // namespace vrnf
