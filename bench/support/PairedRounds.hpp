#pragma once
// Paired measurement of a subject against its baseline in one run: a warm-up of each, then
// rounds that alternate which side goes first, and one cost ratio per round (subject time over
// baseline time for the same work). Printed as median [min-max] with the 1-minute load, so a
// figure taken on a busy machine says so.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace benchsupport {

struct RatioSummary {
    double median = 0;
    double min = 0;
    double max = 0;
};

/// Each function does the same work and returns the seconds it took (clocks stopped on completion).
inline RatioSummary pairedRounds(const std::function<double()>& subject, const std::function<double()>& baseline,
                                 int rounds = 7) {
    subject();
    baseline();
    std::vector<double> ratios;
    for (int round = 0; round < std::max(rounds, 1); ++round) {
        double s = 0;
        double b = 0;
        if (round % 2 == 0) {
            s = subject();
            b = baseline();
        } else {
            b = baseline();
            s = subject();
        }
        ratios.push_back(b > 0 ? s / b : 0);
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    const double median = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    return {median, ratios.front(), ratios.back()};
}

inline double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

/// "1.08x [0.97-1.31]"
inline void printRatio(const RatioSummary& r) { std::printf("%.2fx [%.2f-%.2f]", r.median, r.min, r.max); }

}  // namespace benchsupport
