/*
 * Tests the wrapper around a linear assignment solver, which pairs rows with columns at the lowest
 * total cost and may leave some unpaired. Small cases with known answers come first: the cost
 * limit, refused shapes, empty input and non-finite costs. Then fixed assignments pin which of
 * several equal optima is chosen. Finally, thousands of random problems are solved and also
 * written out as the padded square matrix the wrapper is expected to build; SciPy solves that
 * matrix, and the totals, and where unique the assignments, are compared.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/PythonPeer.hpp"
#include "tracker/LinearAssignment.hpp"
#include "tracker/TrackerTestSupport.hpp"

namespace {

using tavk::impl::execLapjv;
using Matrix = std::vector<std::vector<float>>;
// The largest float means "no limit"; any smaller value switches on padding by half the limit.
constexpr float kNoLimit = std::numeric_limits<float>::max();

// rows[i] is the column given to row i and columns[j] the row given to column j, with -1 for none.
// total covers real pairs only, not padding.
struct Solved {
    std::vector<int> rows;
    std::vector<int> columns;
    float total = 0.0f;
};

Solved solve(const Matrix& cost, bool extend, float limit) {
    Solved s;
    s.total = execLapjv(cost, s.rows, s.columns, extend, limit, true);
    return s;
}

// Each assigned row's column points back at it, and no column is used twice.
void expectConsistent(const Solved& s) {
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
        if (s.rows[i] < 0) continue;
        // Guards the index on the next line. A failed ASSERT leaves only this helper, not the
        // calling test.
        ASSERT_LT(static_cast<std::size_t>(s.rows[i]), s.columns.size());
        EXPECT_EQ(s.columns[static_cast<std::size_t>(s.rows[i])], static_cast<int>(i));
    }
    // The opposite direction finds a column that claims a row which is itself unassigned or paired
    // elsewhere.
    for (std::size_t j = 0; j < s.columns.size(); ++j) {
        if (s.columns[j] < 0) continue;
        ASSERT_LT(static_cast<std::size_t>(s.columns[j]), s.rows.size());
        EXPECT_EQ(s.rows[static_cast<std::size_t>(s.columns[j])], static_cast<int>(j));
    }
}

TEST(LinearAssignment, SingleCellAgainstTheLimit) {
    // Leaving both sides unpaired costs half the limit twice, 0.01 in all. Pairing at 0.005 is
    // cheaper; at 0.02 it is not, and the total is then 0.
    const Solved cheap = solve({{0.005f}}, true, 0.01f);
    EXPECT_EQ(cheap.rows, std::vector<int>{0});
    EXPECT_EQ(cheap.columns, std::vector<int>{0});
    EXPECT_FLOAT_EQ(cheap.total, 0.005f);

    const Solved dear = solve({{0.02f}}, true, 0.01f);
    EXPECT_EQ(dear.rows, std::vector<int>{-1});
    EXPECT_EQ(dear.columns, std::vector<int>{-1});
    EXPECT_EQ(dear.total, 0.0f);
}

TEST(LinearAssignment, RectangularWithoutExtensionIsRefused) {
    std::vector<int> rows;
    std::vector<int> columns;
    const Matrix cost{{1, 2, 3}, {4, 5, 6}};
    for (const float limit : {kNoLimit, 0.5f}) {
        try {
            execLapjv(cost, rows, columns, false, limit, true);
            // Without this line a call that returns normally would let the test pass.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // The text is compared exactly, so rewording the message breaks this test.
            EXPECT_STREQ(e.what(), "The `extend_cost` variable should set True");
        }
    }
}

TEST(LinearAssignment, SmallCasesOfTheSolver) {
    const Solved square = solve({{1, 2}, {2, 1}}, false, kNoLimit);
    EXPECT_EQ(square.rows, (std::vector<int>{0, 1}));
    EXPECT_EQ(square.columns, (std::vector<int>{0, 1}));
    EXPECT_EQ(square.total, 2.0f);

    // Padding is the largest element + 1 (5): only the cheapest row is worth assigning.
    const Solved column = solve({{4}, {2}, {3}}, true, kNoLimit);
    // Pairing row 1 costs 2 plus two paddings of 5, so 12, against 14 for row 0, 13 for row 2 and
    // 20 for no pair.
    EXPECT_EQ(column.rows, (std::vector<int>{-1, 0, -1}));
    EXPECT_EQ(column.columns, (std::vector<int>{1}));
    EXPECT_EQ(column.total, 2.0f);

    // Without a limit the padding (largest + 1) is dearer than any pair: all are assigned.
    for (const bool extend : {false, true}) {
        const Solved equal = solve(Matrix(4, std::vector<float>(4, 3.0f)), extend, kNoLimit);
        expectConsistent(equal);
        EXPECT_EQ(std::count(equal.rows.begin(), equal.rows.end(), -1), 0);
        EXPECT_EQ(equal.total, 12.0f);
    }
    // Each row gains from a pair at -1, so all three are assigned and two of the five columns stay
    // free.
    const Solved equalLimited = solve(Matrix(3, std::vector<float>(5, -1.0f)), true, 0.01f);
    expectConsistent(equalLimited);
    EXPECT_EQ(std::count(equalLimited.rows.begin(), equalLimited.rows.end(), -1), 0);
    EXPECT_EQ(equalLimited.total, -3.0f);
}

TEST(LinearAssignment, EmptyRaggedAndNonFiniteInputs) {
    const Solved empty = solve({}, true, 0.01f);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_TRUE(empty.columns.empty());
    EXPECT_EQ(empty.total, 0.0f);

    const Solved noColumns = solve({{}, {}}, true, 0.01f);
    // The row result still has one entry per input row, though there is nothing to pair with.
    EXPECT_EQ(noColumns.rows, (std::vector<int>{-1, -1}));
    EXPECT_TRUE(noColumns.columns.empty());

    std::vector<int> rows;
    std::vector<int> columns;
    EXPECT_THROW(execLapjv({{1, 2}, {3}}, rows, columns, true, 0.01f, true), std::runtime_error);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A non-finite cost never matches, even without a limit and against costly alternatives.
    const Solved poisoned = solve({{nan, 0.0f}, {-0.5f, inf}, {-inf, nan}}, true, 0.01f);
    // Taken as a number, -inf would be the best cost of all; row 2 must stay unpaired
    // nevertheless. Row 0 pairs at 0, which is still under the limit.
    EXPECT_EQ(poisoned.rows, (std::vector<int>{1, 0, -1}));
    EXPECT_FLOAT_EQ(poisoned.total, -0.5f);
    const Solved allNan = solve({{nan, nan}, {nan, nan}}, true, kNoLimit);
    EXPECT_EQ(allNan.rows, (std::vector<int>{-1, -1}));
    const Solved squareNan = solve({{nan, 1}, {1, nan}}, false, kNoLimit);
    // In a square matrix solved without extension the NaN diagonal leaves only the crossed pairs.
    EXPECT_EQ(squareNan.rows, (std::vector<int>{1, 0}));
}

// Among equal optima the solver's choice is part of its behaviour (the tracker keeps ids by it):
// the assignments it has always made on tie-heavy matrices, small ones whose search meets
// several improvements per row, and generated ones wide enough for the blocked loops.
TEST(LinearAssignment, TiesResolveAsTheyAlwaysHave) {
    // Each string is one row and each character one cost from 0 to 9.
    const auto digits = [](const std::vector<const char*>& lines) {
        Matrix m;
        for (const char* line : lines) {
            m.emplace_back();
            for (const char* c = line; *c != 0; ++c) m.back().push_back(static_cast<float>(*c - '0'));
        }
        return m;
    };
    // A plain function pointer, so the lambdas passed in cannot capture anything.
    const auto generated = [](int n, float (*cost)(int i, int j, int n)) {
        Matrix m(static_cast<std::size_t>(n), std::vector<float>(static_cast<std::size_t>(n)));
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = cost(i, j, n);
        }
        return m;
    };
    struct Case {
        const char* name;
        Matrix cost;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"five", digits({"12112", "10121", "22210", "20220", "21210"}), {2, 0, 4, 1, 3}},
        {"eight",
         digits({"20220001", "11011201", "12010111", "12211100", "00022112", "00000211", "12200211", "21111211"}),
         {5, 6, 4, 7, 0, 2, 3, 1}},
        {"stripes", generated(17, [](int i, int j, int) { return static_cast<float>((i * 7 + j * 3) % 4); }),
         {16, 15, 14, 13, 0, 3, 2, 1, 8, 7, 6, 5, 4, 11, 10, 9, 12}},
        {"diagonals", generated(20, [](int i, int j, int) { return (i + j) % 3 == 0 ? 0.0f : 1.0f; }),
         {18, 17, 19, 0, 2, 1, 12, 11, 13, 9, 8, 10, 6, 7, 4, 3, 5, 16, 15, 14}},
        {"equal", generated(18, [](int, int, int) { return 1.0f; }),
         {17, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 16}},
        {"products", generated(33, [](int i, int j, int) { return static_cast<float>((i * j) % 5) * 0.5f; }),
         {32, 31, 25, 20, 15, 23, 10, 3, 27, 24, 17, 26, 28, 22, 19, 11, 21,
          18, 12, 14, 4, 16, 13, 7, 9, 1, 6, 8, 2, 0, 29, 5, 30}},
        {"padded",
         generated(24,
                   [](int i, int j, int n) {
                       // Has the shape of a padded problem with limit 0.01: real costs top left,
                       // zeros bottom right, and half the limit, 0.005, in the other two blocks.
                       if (i < n / 2 && j < n / 2) return -static_cast<float>((i ^ j) % 3) * 0.25f;
                       return i >= n / 2 && j >= n / 2 ? 0.0f : 0.005f;
                   }),
         {11, 10, 7, 6, 1, 0, 4, 5, 3, 2, 8, 9, 23, 12, 21, 20, 19, 18, 17, 16, 15, 14, 13, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Square, not extended and without a limit, so the matrix is solved as given. In "equal"
        // all permutations cost 18, and only the exact row list tells the expected one apart.
        const Solved s = solve(c.cost, false, kNoLimit);
        EXPECT_EQ(s.rows, c.rows);
        expectConsistent(s);
    }
}

// The padded problem exactly as the wrapper is to build it, written out independently.
struct Problem {
    Matrix cost;
    bool extend = true;
    float limit = kNoLimit;
    bool continuous = false;

    std::size_t rows() const { return cost.size(); }
    std::size_t columns() const { return cost.front().size(); }
    bool padded() const { return extend || limit < kNoLimit || rows() != columns(); }
    float padding() const {
        // One row and one column left unpaired then cost the limit together, so a pair pays off
        // exactly when it is cheaper than the limit.
        if (limit < kNoLimit) return limit * 0.5f;
        // Starting at -1 keeps the padding from dropping below 0 when the costs are all very
        // negative.
        float largest = -1.0f;
        for (const auto& row : cost) {
            for (const float c : row) largest = std::max(largest, c);
        }
        return largest + 1.0f;
    }
    Matrix square() const {
        if (!padded()) return cost;
        // 2 rows and 3 columns give a 5 x 5 matrix. An unpaired row takes one of the 2 extra
        // columns, an unpaired column one of the 3 extra rows, and the extra rows and columns left
        // over meet in the zero block at no cost.
        const std::size_t n = rows() + columns();
        Matrix m(n, std::vector<float>(n, padding()));
        for (std::size_t i = rows(); i < n; ++i) {
            for (std::size_t j = columns(); j < n; ++j) m[i][j] = 0.0f;
        }
        for (std::size_t i = 0; i < rows(); ++i) {
            for (std::size_t j = 0; j < columns(); ++j) m[i][j] = cost[i][j];
        }
        return m;
    }
    // Total of the whole square problem for an assignment of the real part.
    double squareTotal(const Solved& s) const {
        double total = 0.0;
        std::size_t assigned = 0;
        for (std::size_t i = 0; i < rows(); ++i) {
            if (s.rows[i] < 0) continue;
            total += cost[i][static_cast<std::size_t>(s.rows[i])];
            ++assigned;
        }
        // Each unpaired row or column pays one padding. With 2 x 3 and one pair that is 5 - 2 = 3
        // paddings. A valid assignment has at most min(rows, columns) pairs, so the unsigned
        // difference cannot wrap.
        if (padded()) total += static_cast<double>(rows() + columns() - 2 * assigned) * padding();
        return total;
    }
};

Problem randomProblem(std::mt19937& rng, int index) {
    // Every fiftieth problem may have up to 14 rows and columns, the rest up to 7.
    std::uniform_int_distribution<int> size(1, index % 50 == 0 ? 14 : 7);
    Problem p;
    const std::size_t r = static_cast<std::size_t>(size(rng));
    std::size_t c = static_cast<std::size_t>(size(rng));
    // The index modulo 6 picks the kind of costs, and index / 6 steps through the limits within
    // that kind, so the combinations are covered evenly.
    const int mode = index % 6;
    if (mode == 3) c = r;  // square, solved without padding
    p.cost.assign(r, std::vector<float>(c));
    // Few distinct values make ties frequent, and integers and halves add up exactly in binary.
    std::uniform_int_distribution<int> small(0, 5);
    std::uniform_int_distribution<int> signedSmall(-3, 6);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> similarity(-0.6f, 1.4f);
    for (auto& row : p.cost) {
        for (float& v : row) {
            switch (mode) {
                case 0: v = static_cast<float>(small(rng)); break;
                case 1: v = static_cast<float>(signedSmall(rng)) * 0.5f; break;
                case 2: v = unit(rng); break;
                case 3: v = static_cast<float>(small(rng)); break;
                case 4: v = -similarity(rng); break;  // the association's costs
                default: v = 2.0f; break;             // all equal
            }
        }
    }
    const float limits[] = {kNoLimit, 1.0f, 3.0f, 4.5f};
    switch (mode) {
        case 0: p.limit = limits[index / 6 % 4]; break;
        // Skips the first entry: this kind always runs with a real limit.
        case 1: p.limit = limits[1 + index / 6 % 3]; break;
        case 2: p.limit = index / 6 % 2 == 0 ? kNoLimit : 0.9f; break;
        // The one kind solved without padding, which needs the square shape chosen above and no
        // limit.
        case 3: p.extend = false; break;
        case 4: p.limit = 0.01f; break;
        default: p.limit = index / 6 % 2 == 0 ? kNoLimit : 3.0f; break;
    }
    p.continuous = mode == 2 || mode == 4;
    return p;
}

TEST(LinearAssignment, OptimalTotalsEqualSciPyOnRandomPaddedProblems) {
    constexpr int kProblems = 10000;
    std::mt19937 rng(20240611);
    std::vector<Problem> problems;
    std::vector<Solved> solved;
    std::string text;
    for (int i = 0; i < kProblems; ++i) {
        problems.push_back(randomProblem(rng, i));
        const Problem& p = problems.back();
        solved.push_back(solve(p.cost, p.extend, p.limit));
        const Matrix square = p.square();
        // The size comes first, then the rows; nine digits preserve each float exactly.
        text += std::to_string(square.size()) + "\n";
        for (const auto& row : square) {
            for (const float v : row) text += fmt::format("{:.9g} ", v);
        }
        text += "\n";
    }
    tavk::test::ScratchFile input("tracker-lsa");
    input.write(text);
    std::istringstream reference(tavk::test::runPythonPeer(tavk::test::peerScript("lsa_reference.py"), {input.path()}));

    int uniqueCompared = 0;
    for (int i = 0; i < kProblems; ++i) {
        const Problem& p = problems[static_cast<std::size_t>(i)];
        const Solved& s = solved[static_cast<std::size_t>(i)];
        SCOPED_TRACE(fmt::format("problem {} ({} x {}, limit {}, extend {})", i, p.rows(), p.columns(), p.limit,
                                 p.extend));
        expectConsistent(s);
        double scipyTotal = 0.0;
        ASSERT_TRUE(reference >> scipyTotal) << "reference output ended early";
        // SciPy lists a column for each row of the padded matrix, extra rows included. All n must
        // be read even when they are not compared, or the next problem would start in the middle
        // of this one.
        const std::size_t n = p.square().size();
        std::vector<int> scipyRows(n);
        for (int& column : scipyRows) reference >> column;

        const double ours = p.squareTotal(s);
        // The costs and paddings of the other kinds are small multiples of 1/4, whose sums are
        // exact, so no deviation is allowed there.
        EXPECT_NEAR(ours, scipyTotal, p.continuous ? 1e-4 : 0.0);

        // The returned total is the sum of the assigned real pairs.
        double realPairs = 0.0;
        for (std::size_t r = 0; r < p.rows(); ++r) {
            // Checked against the original costs, so padding that leaked into the returned total
            // would show up here.
            if (s.rows[r] >= 0) realPairs += p.cost[r][static_cast<std::size_t>(s.rows[r])];
        }
        EXPECT_NEAR(s.total, realPairs, 1e-4);

        // Continuous costs have a unique optimum (almost surely): the assignment is SciPy's.
        if (p.continuous) {
            for (std::size_t r = 0; r < p.rows(); ++r) {
                // A column index at or beyond the real columns is padding, which the wrapper
                // reports as -1.
                const int expected = scipyRows[r] < static_cast<int>(p.columns()) ? scipyRows[r] : -1;
                EXPECT_EQ(s.rows[r], expected) << "row " << r;
            }
            ++uniqueCompared;
        }
    }
    // Two of the six kinds are continuous, 3333 of the 10000 problems, so the bound of 2500 fails
    // if the comparison above stops being reached.
    EXPECT_GT(uniqueCompared, kProblems / 4);
}

}  // namespace
