#pragma once
// The rules every benchmark under bench/ follows, in one place so a new one cannot miss them:
//  - each side warmed up once before timing;
//  - rounds that alternate which side runs first, one ratio per round, printed as
//    median [min-max] next to the 1-minute load;
//  - the same bytes and the same number of threads on both sides, and a baseline doing only the
//    work it stands for, set up (warmed, connected) once outside the timed window — these the
//    benchmark's own code keeps; the figure line names both sides so a reader can check;
//  - a `goal <op> <value>: met|not met` line for the goal the figure carries;
//  - a bounded run time: a budget in seconds (--budget S or TARVIK_BENCH_BUDGET, default 12)
//    shared by the figures, rounds stopping early once a figure's share is spent (never fewer
//    than three timed rounds);
//  - a figure with a goal whose median's 95% interval still holds the goal's value when its
//    share is spent (below six rounds, which give no such interval: its range widened by its own
//    width) runs on, up to three times its rounds and its share, so that its verdict does not
//    turn from run to run; the line says when it stayed open ("unsettled");
//  - a figure that cannot be measured here prints a row that says so and why (unmeasured()), and
//    so does one whose round throws, after which the program goes on and ends with status 1;
//  - a figure whose sides return seconds is told again by processor time on a line of its own.
// Every figure also prints one machine-readable line that bench/run-all.sh collects:
//   result|<bench>|<figure>|<baseline>|<median>|<min>|<max>|<goal>|<met|not met|->|<load>|
//          <median's 95% low>|<high>|<rounds>|<settled|unsettled|->
// (an unmeasured figure: "-" for the numbers and "not measured: <why>" as its verdict).
//
// Usage:
//   benchsupport::Bench bench(argc, argv, "bench_name", 2);  // 2 figures share the budget
//   bench.cost("figure", "baseline", [&] { return subjectSeconds(); }, [&] { return baselineSeconds(); },
//              benchsupport::atMost(1.3));
//   return bench.finish();

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "PairedRounds.hpp"
#include "ProcessorTime.hpp"

namespace benchsupport {

/// A figure's goal: the median ratio at most or at least a value, or none.
struct Goal {
    enum class Op { None, AtMost, AtLeast };
    Op op = Op::None;
    double value = 0;
    std::string text() const {
        if (op == Op::None) return "none";
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s %.2fx", op == Op::AtMost ? "<=" : ">=", value);
        return buffer;
    }
    bool met(double ratio) const {
        return op == Op::None || (op == Op::AtMost ? ratio <= value : ratio >= value);
    }
};
inline Goal atMost(double value) { return {Goal::Op::AtMost, value}; }
inline Goal atLeast(double value) { return {Goal::Op::AtLeast, value}; }
inline Goal noGoal() { return {}; }

/// Seconds `work` takes: the clock stops when it returns.
template <class Work>
double timed(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A ratio with two decimals, or three significant digits below 0.1 (a parse against a copy).
inline std::string formatRatio(double r) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, r > 0 && r < 0.1 ? "%.3g" : "%.2f", r);
    return buffer;
}


/// One benchmark program: its name, its budget and its figures.
class Bench {
public:
    /// `figures` is how many figures share the budget (each gets an equal share of what is left;
    /// a figure given a weight counts as that many figures). `leastBudget`: a program whose every
    /// round is long (a connection, a reboot) takes at least that many seconds, whatever it is given;
    /// run-all.sh leaves a program room for up to 20.
    Bench(int argc, char** argv, const char* name, int figures, double leastBudget = 0)
        : name_(name), figures_(std::max(figures, 1)), figuresLeft_(figures_) {
        if (const char* env = std::getenv("TARVIK_BENCH_BUDGET")) budget_ = std::atof(env);
        if (const char* env = std::getenv("TARVIK_BENCH_ROUNDS")) maxRounds_ = std::atoi(env);
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--budget") == 0) budget_ = std::atof(argv[i + 1]);
            if (std::strcmp(argv[i], "--rounds") == 0) maxRounds_ = std::atoi(argv[i + 1]);
        }
        budget_ = std::max({budget_, leastBudget, 0.1});
        maxRounds_ = std::max(maxRounds_, kMinRounds);
        std::printf("%s: budget %.0f s, up to %d rounds alternating which side goes first, ratio median [min-max]; "
                    "1-minute load %.2f at start\n",
                    name_.c_str(), budget_, maxRounds_, loadAverage());
        std::fflush(stdout);
    }

    /// Cost ratio: subject seconds over baseline seconds for the same work (lower is better).
    RatioSummary cost(const std::string& figure, const std::string& baseline, const std::function<double()>& subject,
                      const std::function<double()>& baselineSide, const Goal& goal) {
        return run(figure, baseline, subject, baselineSide, goal, costRatio);
    }

    /// Throughput ratio: baseline seconds over subject seconds for the same bytes (higher is better).
    /// `weight` as for interleavedCost.
    RatioSummary throughput(const std::string& figure, const std::string& baseline,
                            const std::function<double()>& subject, const std::function<double()>& baselineSide,
                            const Goal& goal, int weight = 1) {
        return run(figure, baseline, subject, baselineSide, goal, throughputRatio, weight);
    }

    /// Cost ratio from rounds of interleaved slices (PairedRounds.hpp, interleavedRounds): for
    /// figures whose sides swing with the scheduler; each function runs one slice of its side.
    /// `weight`: the figure takes that many figures' shares of the budget (a goal whose rounds are
    /// long, next to figures for information).
    RatioSummary interleavedCost(const std::string& figure, const std::string& baseline, int slices,
                                 const std::function<double()>& subjectSlice,
                                 const std::function<double()>& baselineSlice, const Goal& goal, int weight = 1) {
        return interleaved(figure, baseline, slices, subjectSlice, baselineSlice, goal, costRatio, weight);
    }

    /// Throughput ratio (baseline seconds over subject seconds) from rounds of interleaved slices.
    RatioSummary interleavedThroughput(const std::string& figure, const std::string& baseline, int slices,
                                       const std::function<double()>& subjectSlice,
                                       const std::function<double()>& baselineSlice, const Goal& goal, int weight = 1) {
        return interleaved(figure, baseline, slices, subjectSlice, baselineSlice, goal, throughputRatio, weight);
    }

    /// Rounds whose ratio the benchmark computes from each side's result, e.g. a percentile kept
    /// by the side functions, which then return any positive number.
    RatioSummary compare(const std::string& figure, const std::string& baseline, const std::function<double()>& subject,
                         const std::function<double()>& baselineSide, const Goal& goal,
                         const std::function<double(double, double)>& ratioOf) {
        return run(figure, baseline, subject, baselineSide, goal, ratioOf, 1, false);
    }

    /// A figure whose rounds the benchmark ran itself (for ratios that are not a time over a time),
    /// having spent `weight` figures' shares.
    void report(const std::string& figure, const std::string& baseline, const RatioSummary& ratio, const Goal& goal,
                int weight = 1) {
        const double load = loadAverage();
        const bool met = goal.met(ratio.median);
        const char* verdict = goal.op == Goal::Op::None ? "-" : met ? "met" : "not met";
        // A summary made by hand, without rounds, has no interval.
        const bool interval = ratio.rounds > 0;
        const char* settled = goal.op == Goal::Op::None || !interval ? "-"
                              : straddles(ratio, goal.value)         ? "unsettled"
                                                                     : "settled";
        std::printf("%s, against %s: %sx [%s-%s]", figure.c_str(), baseline.c_str(), formatRatio(ratio.median).c_str(),
                    formatRatio(ratio.min).c_str(), formatRatio(ratio.max).c_str());
        if (interval)
            std::printf(", median within %s-%s (%.0f%%) over %d rounds", formatRatio(ratio.low).c_str(),
                        formatRatio(ratio.high).c_str(), std::floor(100 * ratio.coverage), ratio.rounds);
        std::printf(", load %.2f\n", load);
        if (goal.op != Goal::Op::None)
            std::printf(
                "  goal %s: %s%s\n", goal.text().c_str(), verdict,
                std::strcmp(settled, "unsettled") != 0 ? ""
                : ratio.coverage < 0.95 ? " (unsettled: the goal is near rounds too few for the median's 95% interval)"
                                        : " (unsettled: the goal is within the median's interval)");
        std::printf("result|%s|%s|%s|%.4g|%.4g|%.4g|%s|%s|%.2f|%.4g|%.4g|%d|%s\n", name_.c_str(), figure.c_str(),
                    baseline.c_str(), ratio.median, ratio.min, ratio.max, goal.text().c_str(), verdict, load,
                    interval ? ratio.low : ratio.min, interval ? ratio.high : ratio.max, ratio.rounds, settled);
        std::fflush(stdout);
        if (goal.op != Goal::Op::None && !met) ++missed_;
        figuresLeft_ = std::max(figuresLeft_ - std::max(weight, 1), 1);
    }

    /// A figure that cannot be measured here: a row that says so and why, in place of silence.
    void unmeasured(const std::string& figure, const std::string& baseline, const Goal& goal, const std::string& why,
                    int weight = 1) {
        const double load = loadAverage();
        std::printf("%s, against %s: not measured: %s, load %.2f\n", figure.c_str(), baseline.c_str(), why.c_str(),
                    load);
        std::printf("result|%s|%s|%s|-|-|-|%s|not measured: %s|%.2f|-|-|0|-\n", name_.c_str(), figure.c_str(),
                    baseline.c_str(), goal.text().c_str(), why.c_str(), load);
        std::fflush(stdout);
        ++unmeasured_;
        figuresLeft_ = std::max(figuresLeft_ - std::max(weight, 1), 1);
    }

    /// A line of context under the figures (sizes, absolute rates); not collected.
    __attribute__((format(printf, 2, 3))) void note(const char* format, ...) const {
        std::printf("  ");
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
        std::printf("\n");
        std::fflush(stdout);
    }

    /// The seconds this figure may spend (`weight` figures' shares), for benchmarks sizing their
    /// own rounds: an equal share of what is left, and never less than half of what an equal share
    /// of the whole budget gives, so a figure whose goal took its last rounds past its share does not
    /// leave the goals after it their three rounds alone.
    double share(int weight = 1) const {
        const int w = std::clamp(weight, 1, figuresLeft_);
        const double ofWhatIsLeft = (budget_ - spent()) * w / figuresLeft_;
        const double halfOfPlanned = 0.5 * budget_ * w / figures_;
        return std::max({0.05, ofWhatIsLeft, halfOfPlanned});
    }
    int maxRounds() const { return maxRounds_; }
    static constexpr int minRounds() { return kMinRounds; }

    /// Prints the closing load; exit status 0 (a missed goal is a result, not an error) unless a
    /// figure's round failed.
    int finish() const {
        std::printf("%s: %.1f s, goals not met: %d, figures not measured: %d, 1-minute load at end %.2f\n",
                    name_.c_str(), spent(), missed_, unmeasured_, loadAverage());
        if (failed_ > 0) std::printf("%s: %d figures ended by a failed round\n", name_.c_str(), failed_);
        return failed_ > 0 ? 1 : 0;
    }

private:
    static constexpr int kMinRounds = 3;

    // `sidesReturnSeconds`: each side returns the seconds its work took, so the figure can be told
    // again by processor time (compare()'s sides may return any figure of their own).
    RatioSummary run(const std::string& figure, const std::string& baseline, const std::function<double()>& subject,
                     const std::function<double()>& baselineSide, const Goal& goal,
                     const std::function<double(double, double)>& ratioOf, int weight = 1,
                     bool sidesReturnSeconds = true) {
        const double seconds = share(weight);
        ProcessorTime subjectTime, baselineTime;
        RatioSummary ratio;
        if (!survived(figure, baseline, goal, weight, [&] {
                ratio = budgetedRounds(sidesReturnSeconds ? subjectTime.counted(subject) : subject,
                                       sidesReturnSeconds ? baselineTime.counted(baselineSide) : baselineSide,
                                       seconds, maxRounds_, kMinRounds, ratioOf, settling(goal, seconds));
            }))
            return ratio;
        report(figure, baseline, ratio, goal, weight);
        if (sidesReturnSeconds) reportProcessorTime(subjectTime, baselineTime, ratioOf);
        return ratio;
    }

    RatioSummary interleaved(const std::string& figure, const std::string& baseline, int slices,
                             const std::function<double()>& subjectSlice, const std::function<double()>& baselineSlice,
                             const Goal& goal, const std::function<double(double, double)>& ratioOf, int weight) {
        const double seconds = share(weight);
        ProcessorTime subjectTime, baselineTime;
        RatioSummary ratio;
        if (!survived(figure, baseline, goal, weight, [&] {
                ratio = interleavedRounds(subjectTime.counted(subjectSlice), baselineTime.counted(baselineSlice),
                                          slices, seconds, maxRounds_, kMinRounds, ratioOf, settling(goal, seconds));
            }))
            return ratio;
        report(figure, baseline, ratio, goal, weight);
        reportProcessorTime(subjectTime, baselineTime, ratioOf);
        return ratio;
    }

    // The figure told again by processor time over all its rounds, in the figure's own sense, and
    // how many processors each side kept busy: on a shared machine the wall-time ratio also holds
    // each side's waits for a processor, and this line does not.
    void reportProcessorTime(const ProcessorTime& subject, const ProcessorTime& baseline,
                             const std::function<double(double, double)>& ratioOf) const {
        note("by processor time: %sx; processors busy: %.2f against the baseline's %.2f",
             formatRatio(ratioOf(subject.scaledSeconds(), baseline.scaledSeconds())).c_str(), subject.busy(),
             baseline.busy());
    }

    // Runs a figure's rounds; a round that throws (a link error on a loaded machine, say) ends
    // the figure with a row that says why, rather than ending the program without its last rows.
    template <class Rounds>
    bool survived(const std::string& figure, const std::string& baseline, const Goal& goal, int weight,
                  Rounds&& rounds) {
        try {
            rounds();
            return true;
        } catch (const std::exception& e) {
            ++failed_;
            unmeasured(figure, baseline, goal, std::string("a round failed: ") + e.what(), weight);
            return false;
        }
    }

    // Rounds past the share while the goal's value is inside the median's interval.
    Settling settling(const Goal& goal, double seconds) const {
        if (goal.op == Goal::Op::None) return {};
        return {[value = goal.value](const std::vector<double>& ratios) { return straddles(summarize(ratios), value); },
                3 * maxRounds_, 3 * seconds};
    }

    double spent() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    std::string name_;
    int figures_;
    int figuresLeft_;
    double budget_ = 12;
    // Rounds stop once a figure's share of the budget is spent; within it, a short figure takes
    // up to 21, since a median of seven swings with the placement of a handful of rounds.
    int maxRounds_ = 21;
    int missed_ = 0;
    int unmeasured_ = 0;
    int failed_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace benchsupport
