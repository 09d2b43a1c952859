#pragma once
// Paired measurement of a subject against its baseline in one run: a warm-up of each, then
// rounds that alternate which side goes first, and one cost ratio per round (subject time over
// baseline time for the same work). Printed as median [min-max] with the 1-minute load, so a
// figure taken on a busy machine says so.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

namespace benchsupport {

struct RatioSummary {
    double median = 0;
    double min = 0;
    double max = 0;
    // The median's interval from the rounds' order statistics (no assumption on their
    // distribution): the narrowest that holds it with at least 95% probability, or, with fewer
    // than six rounds, the whole range, which holds it with `coverage` only (75% for three).
    double low = 0;
    double high = 0;
    int rounds = 0;
    double coverage = 0;
};

/// The chance that exactly i of n fair coin tosses come up heads, from logarithms so that it
/// does not underflow to nothing for thousands of tosses.
inline double binomialHalf(std::size_t n, std::size_t i) {
    const double k = static_cast<double>(i), all = static_cast<double>(n);
    return std::exp(std::lgamma(all + 1) - std::lgamma(k + 1) - std::lgamma(all - k + 1) - all * std::log(2.0));
}

/// The probability that the median lies within [x(k), x(n+1-k)] of n sorted rounds (1-based):
/// one less twice the chance that fewer than k of n fair coin tosses come up heads.
inline double medianCoverage(std::size_t n, std::size_t k) {
    double below = 0;
    for (std::size_t i = 0; i < k; ++i) below += binomialHalf(n, i);
    return 1 - 2 * below;
}

/// A round's cost ratio: the subject's seconds over the baseline's (0 without a baseline).
inline double costRatio(double subjectSeconds, double baselineSeconds) {
    return baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
}

/// A round's throughput ratio: the baseline's seconds over the subject's (0 without a subject).
inline double throughputRatio(double subjectSeconds, double baselineSeconds) {
    return subjectSeconds > 0 ? baselineSeconds / subjectSeconds : 0;
}

/// median [min-max] of per-round ratios, with the median's 95% interval.
inline RatioSummary summarize(std::vector<double> ratios) {
    if (ratios.empty()) return {};
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    const double median = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    // The innermost ranks k and n+1-k that still hold the median with 95%: `below` is the chance
    // that fewer than k rounds fall on one side of it.
    std::size_t k = 1;
    double below = binomialHalf(n, 0);
    while (2 * (k + 1) <= n + 1) {
        const double next = below + binomialHalf(n, k);
        if (1 - 2 * next < 0.95) break;
        below = next;
        ++k;
    }
    return {median, ratios.front(), ratios.back(), ratios[k - 1], ratios[n - k], static_cast<int>(n), 1 - 2 * below};
}

/// Whether more rounds could still turn a verdict: the value a goal compares with lies inside
/// the median's 95% interval. Below six rounds there is no such interval (three rounds' range
/// misses their median one time in four), so the range widened by its own width each way
/// stands in: three close rounds far from the goal settle it, three close rounds near it do not.
inline bool straddles(const RatioSummary& r, double value) {
    if (r.coverage >= 0.95) return r.low <= value && value <= r.high;
    const double width = r.max - r.min;
    return r.min - width <= value && value <= r.max + width;
}

/// Rounds past the budget for a figure whose verdict is not yet settled: while `unsettled`
/// says so of the ratios so far, up to `rounds` rounds within `seconds` in all.
struct Settling {
    std::function<bool(const std::vector<double>&)> unsettled;
    int rounds = 0;
    double seconds = 0;
};

/// Rounds of a subject and its baseline within a budget: one warm-up of each, then rounds
/// alternating which goes first until `maxRounds` or the budget (at least `minRounds`).
/// `ratioOf(subjectSeconds, baselineSeconds)` turns a round into its ratio.
/// With `settling`, rounds go on past `maxRounds` and the budget while it says the verdict is open.
inline RatioSummary budgetedRounds(const std::function<double()>& subject, const std::function<double()>& baseline,
                                   double budgetSeconds, int maxRounds, int minRounds,
                                   const std::function<double(double, double)>& ratioOf,
                                   const Settling& settling = {}) {
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    subject();
    baseline();
    std::vector<double> ratios;
    double slowest = 0;
    for (int round = 0;; ++round) {
        const double before = elapsed();
        const bool withinPlan =
            round < std::max(maxRounds, 1) && (round < minRounds || before + slowest <= budgetSeconds);
        const bool settlingOn = settling.unsettled && round < settling.rounds && before + slowest <= settling.seconds &&
                                settling.unsettled(ratios);
        if (!withinPlan && !settlingOn) break;
        double s = 0;
        double b = 0;
        if (round % 2 == 0) {
            s = subject();
            b = baseline();
        } else {
            b = baseline();
            s = subject();
        }
        slowest = std::max(slowest, elapsed() - before);
        ratios.push_back(ratioOf(s, b));
    }
    return summarize(std::move(ratios));
}

/// Rounds in which each side runs `slices` short slices of its work, interleaved S B B S S B ...
/// so that a change of the machine's load within a round falls on both sides alike; a round's
/// ratio is `ratioOf(summed subject seconds, summed baseline seconds)`. For figures whose two
/// sides swing with the scheduler (thread hand-offs): one long run of each side can land in
/// different moments of a shared machine and differ by a factor of several.
inline RatioSummary interleavedRounds(const std::function<double()>& subjectSlice,
                                      const std::function<double()>& baselineSlice, int slices, double budgetSeconds,
                                      int maxRounds, int minRounds,
                                      const std::function<double(double, double)>& ratioOf,
                                      const Settling& settling = {}) {
    int turn = 0;
    const auto round = [&](double& subjectSeconds) {
        double s = 0, b = 0;
        for (int i = 0; i < 2 * std::max(slices, 1); ++i, ++turn) {
            // S B B S S B B S ...: each side as often first as second within the round.
            if (((turn + 1) / 2) % 2 == 0) {
                s += subjectSlice();
            } else {
                b += baselineSlice();
            }
        }
        subjectSeconds = s;
        return b;
    };
    double subjectSeconds = 0, baselineSeconds = 0;
    // The whole round runs as the "subject" call; the baseline call hands over its sum.
    return budgetedRounds(
        [&] {
            baselineSeconds = round(subjectSeconds);
            return subjectSeconds;
        },
        [&] { return baselineSeconds; }, budgetSeconds, maxRounds, minRounds,
        [&](double, double) { return ratioOf(subjectSeconds, baselineSeconds); }, settling);
}

/// Each function does the same work and returns the seconds it took (clocks stopped on completion).
inline RatioSummary pairedRounds(const std::function<double()>& subject, const std::function<double()>& baseline,
                                 int rounds = 7) {
    return budgetedRounds(subject, baseline, std::numeric_limits<double>::infinity(), rounds, rounds, costRatio);
}

inline double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

/// "1.08x [0.97-1.31]" (the link benchmarks' form)
inline void printRatio(const RatioSummary& r) { std::printf("%.2fx [%.2f-%.2f]", r.median, r.min, r.max); }

}  // namespace benchsupport
