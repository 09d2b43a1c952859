/*
 * Checks that the index orderings equal NumPy's exactly, including where ties and NaN end up. Two
 * tests build lists of cases and hand them to expectMatchesNumpy, which passes them through a
 * binary file to a Python script, reads back the script's orderings and compares them with the C++
 * results. The example test needs no Python. The byte layout written and read here must stay in
 * step with numpy_orderings.py.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>

#include "beta/utilities/IndexSelection.hpp"
#include "tavk/beta/utilities/IndexOrdering.hpp"
#include "BuildPaths.hpp"

namespace tavk::beta::utilities {
namespace {

using Indices = std::vector<std::int64_t>;

// Both vectors must have the same length, because only that of values is written to the file. For
// a non-empty case k must be at least 1 and kth must lie from 0 to length - 1.
struct Case {
    std::vector<float> values;
    std::vector<double> doubles;
    int k = 1;
    int kth = 0;
};

// What NumPy gave for one case; for an empty case all five lists stay empty.
struct Reference {
    Indices ascending, descending, topK, partition, partitionDouble;
};

// Writes the value's raw bytes in the machine's own byte order. The type fixes the field width,
// which is why callers cast to an exact-width integer first.
template <class T>
void append(std::string& bytes, const T& value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// NumPy's orderings of every case, from the reference script run by Debian's python3 (its
// NumPy 1.24 sorts with the introsort these functions follow; newer releases may not).
std::vector<Reference> numpyReference(const std::vector<Case>& cases) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tarvik-orderings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                      std::to_string(reinterpret_cast<std::uintptr_t>(&cases)));
    std::filesystem::create_directories(dir);
    std::string bytes;
    // The file starts with the number of cases. Each case then has its length, k and kth in 4
    // bytes each, followed by the floats and the doubles, so a case of length 2 takes 12 + 8 + 16
    // = 36 bytes.
    append(bytes, static_cast<std::int32_t>(cases.size()));
    for (const auto& c : cases) {
        append(bytes, static_cast<std::uint32_t>(c.values.size()));
        append(bytes, static_cast<std::int32_t>(c.k));
        append(bytes, static_cast<std::int32_t>(c.kth));
        bytes.append(reinterpret_cast<const char*>(c.values.data()), c.values.size() * sizeof(float));
        bytes.append(reinterpret_cast<const char*>(c.doubles.data()), c.doubles.size() * sizeof(double));
    }
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before the script opens it.
    std::ofstream(dir / "in.bin", std::ios::binary) << bytes;
    const std::string command = "/usr/bin/python3 " TARVIK_NN_TEST_DIR "/numpy_orderings.py " + (dir / "in.bin").string() +
                                " " + (dir / "out.bin").string();
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::filesystem::remove_all(dir);
        throw std::runtime_error("The NumPy reference failed (install python3-numpy with scripts/install-deps.sh)");
    }
    std::ifstream in(dir / "out.bin", std::ios::binary);
    // Reads n 64-bit indices. A short file is not noticed here: the missing entries stay 0 and the
    // stream's failure state is left for the check after the loop.
    auto read = [&](std::size_t n) {
        Indices v(n);
        in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(std::int64_t)));
        return v;
    };
    std::vector<Reference> out;
    for (const auto& c : cases) {
        const std::size_t n = c.values.size();
        Reference r;
        r.ascending = read(n);
        r.descending = read(n);
        // For an empty case there is nothing further to read; reading on would take numbers that
        // belong to the next case and shift all that follow.
        if (n > 0) {
            // A k beyond the length yields only as many indices as there are values: k = 7 with 5
            // values gives 5.
            r.topK = read(std::min<std::size_t>(c.k, n));
            r.partition = read(n);
            r.partitionDouble = read(n);
        }
        out.push_back(std::move(r));
    }
    // Reading exactly to the end leaves the stream good, so this fails only if bytes were missing.
    // It is EXPECT because ASSERT cannot be used in a function that returns a value, and the
    // directory still has to be removed.
    EXPECT_TRUE(in.good());
    std::filesystem::remove_all(dir);
    return out;
}

// The partition rearranges the indices in place, so they must start as 0, 1, 2 and so on. The
// whole permutation is returned, since the comparison covers the order on both sides of kth too.
Indices partitionOf(const std::vector<float>& v, std::int64_t kth) {
    Indices entries(v.size());
    std::iota(entries.begin(), entries.end(), 0);
    detail::argpartition(v.data(), entries.data(), static_cast<std::int64_t>(v.size()), kth);
    return entries;
}

Indices partitionOf(const std::vector<double>& v, std::int64_t kth) {
    Indices entries(v.size());
    std::iota(entries.begin(), entries.end(), 0);
    detail::argpartition(v.data(), entries.data(), static_cast<std::int64_t>(v.size()), kth);
    return entries;
}

void expectMatchesNumpy(const std::vector<Case>& cases) {
    const auto reference = numpyReference(cases);
    std::size_t failures = 0;
    // Stops after five differing cases, so that a general fault does not flood the log with up to
    // 100000 messages.
    for (std::size_t i = 0; i < cases.size() && failures < 5; ++i) {
        const auto& c = cases[i];
        const auto& r = reference[i];
        bool same = MLSDUtils::argsortAscending(c.values) == r.ascending &&
                    MLSDUtils::argsortDescending(c.values) == r.descending;
        // With no values there is no valid kth, and topKIndicesByScore throws, so only the two
        // sorts are compared.
        if (!c.values.empty()) {
            same = same && MLSDUtils::topKIndicesByScore(c.values, c.k) == r.topK &&
                   partitionOf(c.values, c.kth) == r.partition && partitionOf(c.doubles, c.kth) == r.partitionDouble;
        }
        if (!same) {
            ++failures;
            ADD_FAILURE() << "case " << i << " of length " << c.values.size() << " differs from NumPy";
        }
    }
}

TEST(IndexOrdering, ExamplesOfTheOrdering) {
    // The ties show that input order is not kept: of the two 0.9 scores index 3 comes before 1,
    // and of the three 0.5 scores index 5 is chosen.
    EXPECT_EQ(MLSDUtils::topKIndicesByScore({0.5f, 0.9f, 0.5f, 0.9f, 0.1f, 0.5f}, 3), (Indices{3, 1, 5}));
    EXPECT_EQ(MLSDUtils::argsortAscending(std::vector<float>(20, 1.0f)),
              (Indices{0, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 18, 19}));
    // Sixteen equal values stay in order while the twenty above do not: NumPy's introsort handles
    // short ranges by insertion sort, which is stable, and partitions longer ones first.
    Indices identity(16);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(MLSDUtils::argsortAscending(std::vector<float>(16, 1.0f)), identity);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(MLSDUtils::argsortAscending({3.0f, nan, 1.0f, 2.0f}), (Indices{2, 3, 0, 1}));
    // NaN comes last here as well, so descending order is not the ascending result reversed, which
    // would be 1, 0, 3, 2.
    EXPECT_EQ(MLSDUtils::argsortDescending({3.0f, nan, 1.0f, 2.0f}), (Indices{0, 3, 2, 1}));
    EXPECT_EQ(MLSDUtils::topKIndicesByScore({0.2f, nan, 0.7f}, 2), (Indices{2, 1}));  // NaN selected, placed last
    EXPECT_EQ(MLSDUtils::topKIndicesByScore({0.2f, 0.9f}, 5), (Indices{1, 0}));
    EXPECT_EQ(MLSDUtils::argsortAscending({4.0f}), (Indices{0}));
    EXPECT_EQ(MLSDUtils::topKIndicesByScore({4.0f}, 1), (Indices{0}));
    EXPECT_TRUE(MLSDUtils::argsortAscending({}).empty());
    EXPECT_TRUE(MLSDUtils::argsortDescending({}).empty());
    // The second row breaks both rules, and its text shows that k is checked before the scores.
    for (const auto& [scores, k, text] : std::vector<std::tuple<std::vector<float>, int, const char*>>{
             {{1.0f}, 0, "topk_n must be a positive integer."},
             {{}, 0, "topk_n must be a positive integer."},
             {{}, 2, "Expected a non-empty heat tensor."}}) {
        try {
            MLSDUtils::topKIndicesByScore(scores, k);
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST(IndexOrdering, AgreesWithNumpyOnRandomVectors) {
    std::mt19937 random(20261217);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Case> cases;
    for (int i = 0; i < 100000; ++i) {
        Case c;
        // Every fiftieth case may reach length 2999 for deep partitioning; the others stay below
        // 90. Length 0 can occur in both.
        const int n = i % 50 == 0 ? static_cast<int>(random() % 3000) : static_cast<int>(random() % 90);
        // Few distinct values make ties the rule; some vectors hold NaN and signed zeros.
        const int distinct = 1 + static_cast<int>(random() % (i % 3 == 0 ? 4 : 1000));
        const bool special = i % 4 == 0;
        for (int j = 0; j < n; ++j) {
            float v = static_cast<float>(random() % distinct) * 0.25f - 2.0f;
            if (special) {
                const auto pick = random() % 16;
                if (pick == 0) v = nan;
                if (pick == 1) v = -0.0f;
                if (pick == 2) v = 0.0f;
            }
            c.values.push_back(v);
            // In every fifth case offsets of 0, 1e-12 or 2e-12 separate doubles whose float twins
            // are equal, so the double partition must really compare in double precision.
            c.doubles.push_back(static_cast<double>(v) + (i % 5 == 0 ? 1e-12 * (random() % 3) : 0.0));
        }
        // k runs from 1 to n + 3, so it sometimes exceeds the length.
        c.k = 1 + static_cast<int>(random() % (n + 3));
        // Every seventh case asks for the last position, an edge that random choice would seldom
        // hit in long vectors.
        c.kth = n > 0 ? static_cast<int>(i % 7 == 0 ? n - 1 : random() % n) : 0;
        cases.push_back(std::move(c));
    }
    expectMatchesNumpy(cases);
}

// McIlroy's adversary: values are fixed lazily so that each comparison hurts the pivot
// choice, which drives median-of-three partitioning into its worst case.
struct Adversary {
    // One value per original index, not per current position. All start at gas, which equals n and
    // so exceeds every value handed out later, and solid is the next value to hand out.
    std::vector<std::int64_t> value;
    std::int64_t gas;
    std::int64_t solid = 0;
    std::int64_t candidate = -1;
    explicit Adversary(std::size_t n) : value(n, static_cast<std::int64_t>(n)), gas(static_cast<std::int64_t>(n)) {}
    bool operator()(std::int64_t a, std::int64_t b) {
        // When both are undecided, one must be fixed. In a first call with items 0 and 1 there is
        // no candidate yet, so item 1 gets value 0; item 0 then becomes the candidate and the
        // answer is "not less".
        if (value[a] == gas && value[b] == gas) value[a == candidate ? a : b] = solid++;
        if (value[a] == gas) {
            candidate = a;
        } else if (value[b] == gas) {
            candidate = b;
        }
        // Earlier answers stay true: a fixed value never changes, and an undecided item later gets
        // a value above all those fixed before it.
        return value[a] < value[b];
    }
    // Turns the values into an ordinary case. Whole numbers of this size are exact in float, so
    // both vectors keep the same order.
    Case frozen(int kth) const {
        Case c;
        for (const auto v : value) {
            c.values.push_back(static_cast<float>(v));
            c.doubles.push_back(static_cast<double>(v));
        }
        c.k = 7;
        c.kth = kth;
        return c;
    }
};

TEST(IndexOrdering, AgreesWithNumpyOnWorstCaseInputs) {
    std::vector<Case> cases;
    for (const std::size_t n : {64u, 500u, 3000u}) {
        Adversary sortAdversary(n);
        Indices entries(n);
        std::iota(entries.begin(), entries.end(), 0);
        // The comparison changes the adversary's state, so it goes in by reference; a copy would
        // take the fixed values with it and leave this object unchanged.
        detail::argsortIndices(entries.data(), static_cast<std::int64_t>(n), std::ref(sortAdversary));
        cases.push_back(sortAdversary.frozen(static_cast<int>(n / 3)));

        Adversary selectAdversary(n);
        // The sort has rearranged the indices, so they are reset before the selection starts.
        std::iota(entries.begin(), entries.end(), 0);
        detail::introselectIndices(entries.data(), static_cast<std::int64_t>(n), static_cast<std::int64_t>(n / 2),
                                   std::ref(selectAdversary), true, nullptr);
        cases.push_back(selectAdversary.frozen(static_cast<int>(n / 2)));
    }
    // The frozen inputs do reach the fallbacks.
    for (std::size_t i = 0; i < cases.size(); i += 2) {
        // Cases were added in pairs, so the even index holds the sort input and the next one the
        // selection input of the same length.
        const auto& sortCase = cases[i];
        const auto& selectCase = cases[i + 1];
        detail::SelectionFallbacks fallbacks;
        Indices entries(sortCase.values.size());
        std::iota(entries.begin(), entries.end(), 0);
        const float* v = sortCase.values.data();
        detail::argsortIndices(entries.data(), static_cast<std::int64_t>(entries.size()),
                               [v](std::int64_t a, std::int64_t b) { return v[a] < v[b]; }, &fallbacks);
        // Without this check the comparison with NumPy could pass on inputs that never leave the
        // ordinary partitioning path. The two fallbacks have separate counters, so the sort cannot
        // satisfy the selection's check below.
        EXPECT_GT(fallbacks.heapsorts, 0) << sortCase.values.size();
        const float* s = selectCase.values.data();
        std::iota(entries.begin(), entries.end(), 0);
        detail::introselectIndices(entries.data(), static_cast<std::int64_t>(entries.size()), selectCase.kth,
                                   [s](std::int64_t a, std::int64_t b) { return s[a] < s[b]; }, true, &fallbacks);
        EXPECT_GT(fallbacks.medianOfMedians, 0) << selectCase.values.size();
    }
    expectMatchesNumpy(cases);
}

}  // namespace
}  // namespace tavk::beta::utilities
