// The MAD, RANSAC and chained filter steps: the worked examples, wrong matches injected into
// synthetic rigs, and the step errors.

#include <stdexcept>

#include <gtest/gtest.h>

#include "SolverTestSupport.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "features/filters/FilterProcess.hpp"

namespace vrnf {
namespace {

// Runs the filter steps of a process on hand-made errors and on synthetic matches with known wrong
// rows, and checks the row masks they leave. Each test builds a ResultStorage, hands it to a new
// process, drives the returned Task through finish() and then reads the newest mask through
// maskOf(). Completed steps append to the process's history, and a later step starts from the rows
// the previous one kept. Errors computed on the way are written back into the ResultStorage that
// the test still holds. Failing steps report by exception, so those cases wrap the call in try.
std::shared_ptr<ProcessFactory> makeFactory() { return std::make_shared<ProcessFactory>(std::make_shared<World>()); }

/// Runs a step Task to its end; the Task's own code.
uint32_t finish(Task task) {
    // The info handle is taken before the wait and read after it. A Task that ends without a value
    // gives 0xFFFFFFFF, so it cannot pass a comparison with code 0.
    const auto info = task.info();
    task.wait();
    return info->value ? info->value->code : 0xFFFFFFFFu;
}

// Holds errors only, with no matches or calibrations, so a step has nothing but these numbers to
// work from. The two vectors may differ in length, which the mismatch case relies on.
std::shared_ptr<ResultStorage> withErrors(std::vector<double> e1, std::vector<double> e2) {
    auto results = std::make_shared<ResultStorage>();
    results->reprojectionErrors1 = std::make_shared<const ScalarStorage>(std::move(e1), std::vector<double>{},
                                                                         std::vector<double>{});
    results->reprojectionErrors2 = std::make_shared<const ScalarStorage>(std::move(e2), std::vector<double>{},
                                                                         std::vector<double>{});
    return results;
}

// Leaves the reprojection errors unset. The calibrations may be null for RANSAC, which runs here
// on the matches alone.
std::shared_ptr<ResultStorage> withMatches(const test::SyntheticMatches& m, std::shared_ptr<const CameraCalibration> a,
                                           std::shared_ptr<const CameraCalibration> b) {
    auto results = std::make_shared<ResultStorage>();
    results->matches = std::make_shared<const MatchStorage>(nullptr, nullptr, m.a, m.b, nullptr, nullptr);
    results->calibration1 = std::move(a);
    results->calibration2 = std::move(b);
    return results;
}

// Returns a copy, so a mask taken after one step can be compared with the mask of the next. The
// current filter and its mask must both exist, because neither pointer is checked.
std::vector<bool> maskOf(const FilterProcess& filter) { return *filter.currentFilter()->pointFilter.mask(); }

TEST(MadFilter, WorkedExamples) {
    struct Case {
        std::vector<double> errors;
        std::vector<bool> kept;
    };
    // First case: median 3, deviations 2, 1, 0, 1, 97, so the MAD is 1 and only 100 lies far
    // outside. Second case: four of five deviations are 0, so the MAD is 0; the expected mask
    // shows that a zero spread rejects nothing, not even the 10.
    for(const Case& c : {Case{{1, 2, 3, 4, 100}, {true, true, true, true, false}},
                         Case{{1, 1, 1, 1, 10}, {true, true, true, true, true}}}) {
        auto filter = makeFactory()->createFilter(withErrors(c.errors, c.errors), nullptr);
        const FilterErrorsWithMADParameters parameters;
        EXPECT_EQ(finish(filter->filterErrorsWithMAD(parameters)), 0u);
        // Asserted, not expected, because the lines below read the current filter that this one
        // step has to add.
        ASSERT_EQ(filter->history.size(), 1u);
        EXPECT_EQ(maskOf(*filter), c.kept);
        EXPECT_EQ(filter->currentFilter()->pointFilter.keptCount(),
                  static_cast<std::size_t>(std::count(c.kept.begin(), c.kept.end(), true)));
    }
    // A row rejected before stays rejected, and the statistics come from the kept rows only.
    FeatureDependentFilter start;
    start.pointFilter = Filter(std::make_shared<std::vector<bool>>(std::vector<bool>{false, true, true, true, true}), -1);
    // The kept rows 2, 3, 4, 5 have median 3.5 and MAD 1, so both ends deviate by 1.5 and stay.
    // The 100 belongs to the row that the starting mask already excludes.
    auto filter = makeFactory()->createFilter(withErrors({100, 2, 3, 4, 5}, {100, 2, 3, 4, 5}),
                                              std::make_shared<FeatureDependentFilter>(start));
    EXPECT_EQ(finish(filter->filterErrorsWithMAD(FilterErrorsWithMADParameters{})), 0u);
    EXPECT_EQ(maskOf(*filter), (std::vector<bool>{false, true, true, true, true}));

    // Three errors for one image and two for the other cannot be paired row by row, so the step
    // must refuse them.
    auto mismatched = makeFactory()->createFilter(withErrors({1, 2, 3}, {1, 2}), nullptr);
    try {
        finish(mismatched->filterErrorsWithMAD(FilterErrorsWithMADParameters{}));
        // Reached only when nothing was thrown; without it a step that succeeded would pass the
        // test unnoticed.
        ADD_FAILURE();
    } catch(const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Mismatch in reprojectionErrors pair sizes.");
    }
    auto missing = makeFactory()->createFilter(std::make_shared<ResultStorage>(), nullptr);
    try {
        finish(missing->filterErrorsWithMAD(FilterErrorsWithMADParameters{}));
        ADD_FAILURE();
    } catch(const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Reprojection errors computation has to be run before filtering them with MAD.");
    }
}

TEST(RansacFilter, RemovesInjectedWrongMatches) {
    const test::SyntheticMatches m = test::makeMatches({.count = 2000, .seed = 61, .wrongFraction = 0.3});
    auto filter = makeFactory()->createFilter(withMatches(m, nullptr, nullptr), nullptr);
    ChainedFiltersParameters chain;
    // Replaces the default chain, which holds one MAD step, so that RANSAC runs alone and no
    // reprojection errors are needed.
    chain.filters = {std::make_shared<FilterWithRansacParameters>()};
    EXPECT_EQ(finish(filter->filterChained(chain)), 0u);
    const std::vector<bool> kept = maskOf(*filter);
    // The loop indexes both vectors by the same row, so their sizes must agree first.
    ASSERT_EQ(kept.size(), m.wrong.size());
    std::size_t wrong = 0, wrongRemoved = 0, right = 0, rightKept = 0;
    for(std::size_t i = 0; i < kept.size(); ++i) {
        (m.wrong[i] ? wrong : right) += 1;
        if(m.wrong[i] && !kept[i]) ++wrongRemoved;
        if(!m.wrong[i] && kept[i]) ++rightKept;
    }
    // Multiplying before dividing keeps the integer bound exact enough: 600 wrong rows require at
    // least 570 removed. The bound is below 100 percent because a wrong match can fall near its
    // epipolar line by chance.
    EXPECT_GE(wrongRemoved, wrong * 95 / 100) << wrongRemoved << " of " << wrong;
    EXPECT_GE(rightKept, right * 90 / 100) << rightKept << " of " << right;

    // A second RANSAC step estimates only from the rows the first kept and skips the others.
    EXPECT_EQ(finish(filter->filterWithRansac(FilterWithRansacParameters{})), 0u);
    const std::vector<bool> again = maskOf(*filter);
    for(std::size_t i = 0; i < kept.size(); ++i)
        if(!kept[i]) {
            // Checked in one direction only: the second step may drop further rows but must not
            // bring a rejected one back.
            EXPECT_FALSE(again[i]);
        }
    EXPECT_EQ(filter->history.size(), 2u);
    // Masks keep one entry per input row and are not compacted, so row indices mean the same in
    // each step.
    EXPECT_EQ(filter->filterAt(0)->pointFilter.mask()->size(), kept.size());
}

TEST(ChainedFilter, StopsAtAnEmptyEntryAndUnknownTypes) {
    const test::SyntheticMatches m = test::makeMatches({.count = 100, .seed = 62});
    // Adds nothing to the base, so it matches none of the parameter types the chain can dispatch
    // on.
    struct Unknown : FilterParams {};
    struct Case {
        std::shared_ptr<FilterParams> second;
        const char* message;
    };
    for(const Case& c : {Case{nullptr, "Missing chain of filters."},
                         Case{std::make_shared<Unknown>(), "Error processing unknown type of filter parameters."}}) {
        auto filter = makeFactory()->createFilter(withMatches(m, nullptr, nullptr), nullptr);
        ChainedFiltersParameters chain;
        chain.filters = {std::make_shared<FilterWithRansacParameters>(), c.second};
        try {
            finish(filter->filterChained(chain));
            ADD_FAILURE();
        } catch(const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        // The chain is not checked as a whole beforehand: the bad second entry is met only after
        // RANSAC has added its filter, and that result survives the exception.
        EXPECT_EQ(filter->history.size(), 1u) << "the first step ran";
    }
    auto filter = makeFactory()->createFilter(std::make_shared<ResultStorage>(), nullptr);
    // With no matches, errors or starting filter, run() still ends with code 0 and adds no
    // history, whereas the explicit RANSAC step below throws on the same input.
    EXPECT_EQ(finish(filter->run()), 0u);
    EXPECT_TRUE(filter->history.empty());
    try {
        finish(filter->filterWithRansac(FilterWithRansacParameters{}));
        ADD_FAILURE();
    } catch(const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Filter requires matched points.");
    }
}

TEST(MadFilter, ComputesMissingErrorsByRecalibrating) {
    const test::SyntheticMatches m = test::makeMatches({.count = 1000, .seed = 63, .wrongFraction = 0.1});
    // Stored column by column: the focal length 800 sits at indices 0 and 4, the principal point
    // (640, 400) at 6 and 7.
    const std::array<double, 9> k{800, 0, 0, 0, 800, 0, 640, 400, 1};
    const auto a = std::make_shared<const CameraCalibration>(std::array<double, 3>{}, std::array<double, 3>{}, k,
                                                             PerspectiveDistortion{});
    // Camera A sits at the origin without rotation, so B's pose is itself the true relative pose
    // and the recalibration starts from the right answer.
    const auto b = std::make_shared<const CameraCalibration>(test::toArray(test::vectorOfRotation(m.truth.R)),
                                                             test::toArray(m.truth.t), k, PerspectiveDistortion{});
    const auto results = withMatches(m, a, b);
    auto filter = makeFactory()->createFilter(results, nullptr);
    // The default parameters hold a single MAD step, which finds no errors in the results and has
    // to have them computed first.
    EXPECT_EQ(finish(filter->filterChained(ChainedFiltersParameters{})), 0u);
    ASSERT_NE(results->reprojectionErrors1, nullptr);
    EXPECT_EQ(results->reprojectionErrors1->totalSize(), 1000u);
    const std::vector<bool> kept = maskOf(*filter);
    std::size_t wrong = 0, wrongRemoved = 0;
    for(std::size_t i = 0; i < kept.size(); ++i) {
        // The bool counts as 0 or 1.
        wrong += m.wrong[i];
        wrongRemoved += m.wrong[i] && !kept[i];
    }
    EXPECT_GE(wrongRemoved, wrong * 9 / 10) << wrongRemoved << " of " << wrong;
}

}  // namespace
}  // namespace vrnf
