/*
 * Credits each gap, in the order given, with its overlap with unused announcements of its run's
 * session, and counts the rest as lost.
 */
#include "GapMatch.hpp"

#include <algorithm>

namespace soak {

std::vector<GapTally> matchGaps(const std::vector<NumberRange>& gaps, const std::vector<NumberRange>& announced,
                                const std::vector<int>& sessionOfRun) {
    std::vector<GapTally> tally(sessionOfRun.size());
    std::vector<bool> used(announced.size(), false);
    for (const auto& gap : gaps) {
        const auto run = static_cast<std::size_t>(gap.of);
        if (run >= tally.size()) tally.resize(run + 1);
        // A run with no known session gets -1, which matches no session counted from 0, so its
        // gaps count wholly as lost.
        const int session = run < sessionOfRun.size() ? sessionOfRun[run] : -1;
        const std::int64_t size = gap.last - gap.first + 1;
        std::int64_t covered = 0;
        for (std::size_t a = 0; a < announced.size(); ++a) {
            if (used[a] || announced[a].of != session) continue;
            const auto from = std::max(gap.first, announced[a].first);
            const auto to = std::min(gap.last, announced[a].last);
            if (from > to) continue;
            covered += to - from + 1;
            // Spent whole even on a partial overlap, so another run of the session missing the
            // same numbers cannot claim it again.
            used[a] = true;
        }
        // Overlapping announcements can count a number twice: gap 0..9 with 0..7 and 5..9 gives 8
        // + 5 = 13, cut to 10 so that lost stays at 0, not -3.
        covered = std::min(covered, size);
        tally[run].dropped += covered;
        tally[run].lost += size - covered;
    }
    return tally;
}

}  // namespace soak
