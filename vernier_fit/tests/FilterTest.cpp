// Row masks: lazy sizing, apply/split/applyInPlace, the per-kind filter and its walk.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "core/model/Filter.hpp"
#include "features/filters/FeatureDependentFilter.hpp"

namespace vrnf {
namespace {

/// A rows x 2 matrix whose row i is (i, 10 i).
cv::Mat numberedRows(int rows) {
    cv::Mat m(rows, 2, CV_64F);
    for(int i = 0; i < rows; ++i) {
        m.at<double>(i, 0) = i;
        m.at<double>(i, 1) = 10 * i;
    }
    return m;
}

// Row i of numberedRows starts with i, so the result names the source rows that survived, in
// order: {0, 2} means row 1 was dropped.
std::vector<double> firstColumn(const cv::Mat& m) {
    std::vector<double> values;
    for(int i = 0; i < m.rows; ++i) values.push_back(m.at<double>(i, 0));
    return values;
}

// The second argument is the number of kept rows. With -1 it is taken from the mask, as the
// expected count of 2 for {true, false, true} below shows.
Filter maskOf(std::vector<bool> entries) { return Filter(std::make_shared<std::vector<bool>>(std::move(entries)), -1); }

TEST(Filter, AnEmptyMaskKeepsEveryRowAndIsSizedByItsFirstUse) {
    const Filter filter;
    EXPECT_EQ(filter.apply(numberedRows(5)).rows, 5);
    // Read only after apply, which gives the mask its five entries even though the filter is
    // const.
    EXPECT_EQ(*filter.mask(), std::vector<bool>(5, true));
    EXPECT_EQ(filter.keptCount(), 5u);
    EXPECT_THROW(filter.apply(numberedRows(3)), cv::Exception) << "sized once: 5 kept rows, 3 given";
}

TEST(Filter, ApplySplitAndApplyInPlace) {
    const Filter filter = maskOf({true, false, true});
    EXPECT_EQ(filter.keptCount(), 2u);
    EXPECT_EQ(firstColumn(filter.apply(numberedRows(3))), (std::vector<double>{0, 2}));
    const auto [kept, rejected] = filter.split(numberedRows(3));
    EXPECT_EQ(firstColumn(kept), (std::vector<double>{0, 2}));
    EXPECT_EQ(firstColumn(rejected), (std::vector<double>{1}));
    cv::Mat inPlace = numberedRows(3);
    filter.applyInPlace(inPlace);
    EXPECT_EQ(firstColumn(inPlace), (std::vector<double>{0, 2}));
    // Row 1 of the result is source row 2, whose second column is 10 * 2 = 20, so the whole row
    // has moved and not just its first column.
    EXPECT_EQ(inPlace.at<double>(1, 1), 20);
    EXPECT_EQ(filter.apply(std::vector<int>{7, 8, 9}), (std::vector<int>{7, 9}));
}

TEST(Filter, AnAllFalseMask) {
    const Filter filter = maskOf({false, false, false});
    cv::Mat inPlace = numberedRows(3);
    filter.applyInPlace(inPlace);
    EXPECT_TRUE(inPlace.empty());
    EXPECT_EQ(filter.apply(numberedRows(3)).rows, 0);
    const auto [kept, rejected] = filter.split(numberedRows(3));
    EXPECT_EQ(kept.rows, 0);
    EXPECT_EQ(firstColumn(rejected), (std::vector<double>{0, 1, 2}));
}

TEST(Filter, MasksLongerOrShorterThanTheInput) {
    // Both true entries lie within the three rows, so apply finds its two kept rows before it
    // reaches the surplus. split must also collect the rejected rows, and entries 3 and 4 have
    // none to give.
    const Filter longer = maskOf({true, false, true, false, false});
    EXPECT_EQ(firstColumn(longer.apply(numberedRows(3))), (std::vector<double>{0, 2}));
    EXPECT_THROW(longer.split(numberedRows(3)), cv::Exception) << "split reads the row beyond the matrix";

    const Filter shorter = maskOf({true, false});
    EXPECT_THROW(shorter.apply(std::vector<int>{1, 2, 3}), std::out_of_range);
    // An explicit count is used as given: one entry is true, yet apply goes looking for a second
    // kept row.
    const Filter overCounted(std::make_shared<std::vector<bool>>(std::vector<bool>{true, false}), 2);
    EXPECT_THROW(overCounted.apply(numberedRows(2)), std::out_of_range) << "the mask runs out before 2 kept rows";
}

// A filter shared as const sizes its empty mask once, whichever task comes first.
TEST(Filter, ASharedEmptyMaskIsSizedOnceAcrossThreads) {
    // Only the first use of a filter sizes its mask, so every round needs a fresh one to let the
    // threads compete for it again.
    for(int round = 0; round < 50; ++round) {
        const Filter shared;
        const cv::Mat input = numberedRows(64);
        std::vector<std::thread> users;
        std::vector<int> keptRows(8);
        for(int t = 0; t < 8; ++t) {
            // t is captured by value because the loop changes it while threads run. Each thread
            // writes its own element of a vector that is already full size, so the results need no
            // lock.
            users.emplace_back([&, t] { keptRows[static_cast<std::size_t>(t)] = shared.apply(input).rows; });
        }
        // Joining comes before the checks: until then the threads may still write keptRows and use
        // shared and input by reference.
        for(auto& user : users) user.join();
        for(const int rows : keptRows) ASSERT_EQ(rows, 64);
        ASSERT_EQ(shared.mask()->size(), 64u);
    }
}

TEST(FeatureDependentFilter, ADefaultFilterKeepsEverythingAndSizesItsMasks) {
    const FeatureDependentFilter filter;
    // The lists are point, sift and charuco rows in that order: three, none and two.
    const PointStorage storage({{1, 1}, {2, 2}, {3, 3}}, {}, {{4, 4}, {5, 5}});
    EXPECT_TRUE(filter.hasEmptyMask());
    const PointStorage kept = filter.apply(storage);
    EXPECT_EQ(*kept.point, *storage.point);
    EXPECT_EQ(*kept.charuco, *storage.charuco);
    EXPECT_EQ(kept.containers.size(), 3u);
    EXPECT_EQ(filter.pointFilter.mask()->size(), 3u);
    // Sizing for zero rows leaves this mask with no entries, yet the kind still counts among the
    // three containers.
    EXPECT_EQ(filter.siftFilter.mask()->size(), 0u);
    EXPECT_EQ(filter.charucoFilter.mask()->size(), 2u);
    EXPECT_EQ(filter.pointFilter.keptCount() + filter.siftFilter.keptCount() + filter.charucoFilter.keptCount(), 5u);
}

TEST(FeatureDependentFilter, MasksSelectRowsAndMismatchesAreReported) {
    FeatureDependentFilter filter;
    filter.pointFilter = maskOf({true, false, true});
    const PointStorage three({{0, 0}, {1, 1}, {2, 2}}, {}, {});
    EXPECT_EQ(*filter.apply(three).point, (std::vector<cv::Point2d>{{0, 0}, {2, 2}}));
    EXPECT_TRUE(filter.fits(three));

    FeatureDependentFilter longer;
    // Entry 3 is true but has no row, so apply yields rows 0 and 1: two points, although three
    // entries are true.
    longer.pointFilter = maskOf({true, true, false, true});
    EXPECT_EQ(longer.apply(three).point->size(), 2u) << "surplus entries are ignored";
    EXPECT_FALSE(longer.fits(three));
    // The inner catch checks the message and rethrows so that EXPECT_THROW still sees the type.
    // begin refuses a surplus that apply accepts.
    EXPECT_THROW(
        {
            try {
                longer.begin(three);
            } catch(const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "FeatureDependentFilter mask size and storage container size mismatch.");
                throw;
            }
        },
        std::runtime_error);

    FeatureDependentFilter shorter;
    shorter.pointFilter = maskOf({true, true});
    // Row 2 has no mask entry. This is std::out_of_range, a logic_error, so a handler for the
    // std::runtime_error above would not catch it.
    EXPECT_THROW(shorter.apply(three), std::out_of_range);
}

TEST(FeatureDependentFilter, TheWalkVisitsKeptRowsKindByKind) {
    FeatureDependentFilter filter;
    filter.pointFilter = maskOf({false, false});
    filter.siftFilter = maskOf({false, true, true});
    // begin has to pass both rejected points and the first sift row before it can stop at (11, 0);
    // after (12, 0) the walk crosses into the charuco rows.
    const PointStorage storage({{0, 0}, {1, 1}}, {{10, 0}, {11, 0}, {12, 0}}, {{20, 0}});
    std::vector<cv::Point2d> walked;
    for(auto it = filter.begin(storage); it != filter.end(storage); ++it) walked.push_back(*it);
    EXPECT_EQ(walked, (std::vector<cv::Point2d>{{11, 0}, {12, 0}, {20, 0}})) << "the charuco mask was sized all true";
    EXPECT_FALSE(filter.hasEmptyMask());
    auto end = filter.end(storage);
    EXPECT_THROW(*end, std::out_of_range);

    // With every row rejected, begin must run through all three kinds and compare equal to end, or
    // a loop over the storage would dereference a row that was filtered out.
    FeatureDependentFilter rejectAll;
    rejectAll.pointFilter = maskOf({false, false});
    rejectAll.siftFilter = maskOf({false, false, false});
    rejectAll.charucoFilter = maskOf({false});
    EXPECT_TRUE(rejectAll.begin(storage) == rejectAll.end(storage));
    const PointStorage empty;
    // Unsized masks and no rows must also give an empty walk.
    const FeatureDependentFilter fresh;
    EXPECT_TRUE(fresh.begin(empty) == fresh.end(empty));
}

TEST(FeatureDependentFilter, ACopyNeverSharesItsMasks) {
    FeatureDependentFilter original;
    original.pointFilter = maskOf({true, false});
    // The copy gets its own mask vectors and a count fixed at this moment. Setting entry 1
    // afterwards makes both of its entries true, while keptCount still answers 1.
    FeatureDependentFilter copy = original;
    (*copy.pointFilter.mask())[1] = true;
    // The one sift row makes apply size the copy's sift mask, which would show up in the original
    // if the two shared it.
    copy.apply(PointStorage({{0, 0}, {1, 1}}, {{2, 2}}, {}));
    EXPECT_EQ(*original.pointFilter.mask(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(original.siftFilter.mask()->empty()) << "sizing the copy leaves the source unsized";
    EXPECT_EQ(copy.pointFilter.keptCount(), 1u) << "counted when copied";
}

}  // namespace
}  // namespace vrnf
