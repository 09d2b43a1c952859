#include "slam/HammingNearest.hpp"

#include <climits>
#include <cstdint>
#include <cstring>

namespace tavk::impl {

namespace {

// Always inlined, so that each built copy below has the loops with its own instructions.
#define TAVK_INLINE __attribute__((always_inline)) inline

// OpenCV's matcher calls its Hamming distance once per descriptor pair, and each call pays a
// trace region and a processor-feature check that cost more than the 32 bytes of work. Here a
// query's words stay in registers while the train rows stream past.

TAVK_INLINE std::uint64_t word(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

/// Keeps the two smallest distances; an equal distance does not displace an earlier row.
TAVK_INLINE void keep(NearestTwo& n, int row, int d) {
    if (d >= n.secondDistance) return;
    if (d < n.firstDistance) {
        n.second = n.first;
        n.secondDistance = n.firstDistance;
        n.first = row;
        n.firstDistance = d;
    } else {
        n.second = row;
        n.secondDistance = d;
    }
}

/// The common 32-byte descriptor, its four words written out.
TAVK_INLINE NearestTwo nearestOf32(const std::uint8_t* q, const cv::Mat& train) {
    const std::uint64_t q0 = word(q), q1 = word(q + 8), q2 = word(q + 16), q3 = word(q + 24);
    NearestTwo n;
    n.firstDistance = n.secondDistance = INT_MAX;
    for (int r = 0; r < train.rows; ++r) {
        const std::uint8_t* t = train.ptr<std::uint8_t>(r);
        const int d = __builtin_popcountll(q0 ^ word(t)) + __builtin_popcountll(q1 ^ word(t + 8)) +
                      __builtin_popcountll(q2 ^ word(t + 16)) + __builtin_popcountll(q3 ^ word(t + 24));
        keep(n, r, d);
    }
    return n;
}

TAVK_INLINE NearestTwo nearestOfAny(const std::uint8_t* q, const cv::Mat& train) {
    const int bytes = train.cols, words = bytes / 8;
    NearestTwo n;
    n.firstDistance = n.secondDistance = INT_MAX;
    for (int r = 0; r < train.rows; ++r) {
        const std::uint8_t* t = train.ptr<std::uint8_t>(r);
        int d = 0;
        for (int i = 0; i < words; ++i) d += __builtin_popcountll(word(q + 8 * i) ^ word(t + 8 * i));
        for (int i = 8 * words; i < bytes; ++i) d += __builtin_popcount(unsigned(q[i] ^ t[i]));
        keep(n, r, d);
    }
    return n;
}

TAVK_INLINE void nearestBody(const cv::Mat& query, const cv::Mat& train, std::vector<NearestTwo>& out) {
    for (int r = 0; r < query.rows; ++r) {
        const std::uint8_t* q = query.ptr<std::uint8_t>(r);
        out[std::size_t(r)] = train.cols == 32 ? nearestOf32(q, train) : nearestOfAny(q, train);
    }
}

// Built with and without the popcount instruction (which the baseline target lacks); a plain
// run-time check picks one, as a compiler-made resolver would break sanitizer builds.
__attribute__((target("popcnt"))) void nearestPopcnt(const cv::Mat& query, const cv::Mat& train,
                                                     std::vector<NearestTwo>& out) {
    nearestBody(query, train, out);
}

void nearestPlain(const cv::Mat& query, const cv::Mat& train, std::vector<NearestTwo>& out) {
    nearestBody(query, train, out);
}

#undef TAVK_INLINE

}  // namespace

void nearestTwoHamming(const cv::Mat& query, const cv::Mat& train, std::vector<NearestTwo>& out) {
    CV_Assert(query.type() == CV_8UC1 && train.type() == CV_8UC1 && (query.empty() || query.cols == train.cols));
    out.assign(std::size_t(query.rows), NearestTwo{});
    if (train.rows == 0) return;
    static const bool hasPopcnt = __builtin_cpu_supports("popcnt");
    if (hasPopcnt)
        nearestPopcnt(query, train, out);
    else
        nearestPlain(query, train, out);
    // A set of one row has no second.
    for (auto& n : out)
        if (n.second < 0) n.secondDistance = 0;
}

}  // namespace tavk::impl
