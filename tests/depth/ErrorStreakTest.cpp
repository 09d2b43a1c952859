// The one error streak every host loop uses (Align, ImageAlign, Rectification, ImageManip):
// a failure is logged unless its text equals the last failure since the last success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/node/flow/ErrorStreak.hpp"
#include "support/CapturedLog.hpp"

namespace {

TEST(ErrorStreak, LogsEachNewTextOfAStreakAndAgainAfterASuccess) {
    struct Step {
        const char* text;  // nullptr: a success
        bool logged;
    };
    const std::vector<Step> steps = {
        {"bad size", true},  {"bad size", false}, {"bad type", true}, {"bad size", true},
        {nullptr, false},    {"bad size", true},  {"", true},         {"", false},
        {nullptr, false},    {"", true},
    };
    // Once through the raw-pointer form (depth loops) and once through the shared one (ImageManip).
    for (const bool shared : {false, true}) {
        tavk::test::CapturedLog log;
        tavk::impl::ErrorStreak streak;
        std::size_t expected = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (!steps[i].text) {
                streak.succeed();
                continue;
            }
            if (shared)
                streak.fail(log.logger, steps[i].text);
            else
                streak.fail(log.logger.get(), steps[i].text);
            if (steps[i].logged) ++expected;
            EXPECT_EQ(log.count(spdlog::level::err), expected) << "step " << i << (shared ? " (shared)" : "");
        }
    }
    tavk::impl::ErrorStreak silent;
    silent.fail(static_cast<spdlog::logger*>(nullptr), "no logger");
}

}  // namespace
