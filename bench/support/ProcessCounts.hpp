#pragma once
// Page faults and context switches of the whole process (every thread, ended ones too) over a
// benchmark's timed windows, one sample per round, printed as median [min-max]: says where a
// side's time goes when the two sides move the same bytes, e.g. fresh pages faulted in.

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace benchsupport {

struct ProcessCounts {
    std::int64_t minorFaults = 0;
    std::int64_t voluntarySwitches = 0;
    std::int64_t involuntarySwitches = 0;

    static ProcessCounts now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return {usage.ru_minflt, usage.ru_nvcsw, usage.ru_nivcsw};
    }
    ProcessCounts operator-(const ProcessCounts& other) const {
        return {minorFaults - other.minorFaults, voluntarySwitches - other.voluntarySwitches,
                involuntarySwitches - other.involuntarySwitches};
    }
};

/// The counts of each timed window of one side: open() as its clock starts, close() as it stops.
class RoundCounts {
public:
    void open() { start_ = ProcessCounts::now(); }
    void close() { rounds_.push_back(ProcessCounts::now() - start_); }
    void clear() { rounds_.clear(); }
    /// "minor faults M [a-b], context switches voluntary V [..], involuntary I [..] per round (N rounds)"
    std::string text() const {
        if (rounds_.empty()) return "no rounds";
        auto field = [&](std::int64_t ProcessCounts::*member) {
            std::vector<std::int64_t> values;
            for (const auto& r : rounds_) values.push_back(r.*member);
            std::sort(values.begin(), values.end());
            return std::to_string(values[values.size() / 2]) + " [" + std::to_string(values.front()) + "-" +
                   std::to_string(values.back()) + "]";
        };
        return "minor faults " + field(&ProcessCounts::minorFaults) + ", context switches voluntary " +
               field(&ProcessCounts::voluntarySwitches) + ", involuntary " +
               field(&ProcessCounts::involuntarySwitches) + " per round (" + std::to_string(rounds_.size()) +
               " rounds)";
    }

private:
    ProcessCounts start_;
    std::vector<ProcessCounts> rounds_;
};

}  // namespace benchsupport
