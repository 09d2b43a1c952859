#pragma once
// Which of the numbers missing from a device's runs the device itself dropped. Each run of the
// device's pipeline numbers its frames from 0 again, so the same numbers go missing in several
// runs (a run's first frames, say, while the host opens its stream); a gap is matched only with
// what the device announced in the session that run streamed in.

#include <cstdint>
#include <vector>

namespace soak {

/// Numbers first..last of one run (a gap the host saw) or of one session (drops the device
/// announced), counted from 0.
struct NumberRange {
    std::int64_t first = 0, last = 0;
    int of = 0;
};

struct GapTally {
    std::int64_t dropped = 0;  // missing numbers the device announced as its drops
    std::int64_t lost = 0;     // missing numbers it did not: frames the host lost
};

/// One tally per run: `gaps` by run, `announced` by session, `sessionOfRun[r]` the session run
/// r streamed in. An announcement covers one gap at most, and no gap more than its own numbers.
std::vector<GapTally> matchGaps(const std::vector<NumberRange>& gaps, const std::vector<NumberRange>& announced,
                                const std::vector<int>& sessionOfRun);

}  // namespace soak
