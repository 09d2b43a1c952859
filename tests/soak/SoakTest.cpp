// The short soak: a QRNC2 and a QRNC4 (opened through its gate) streaming into this process;
// the QRNC2 killed and started again and later cut off the network for a moment, the QRNC4 cut
// off for longer than its own watchdog and later frozen. Not a frame may be lost by the host,
// repeated or changed (frames the devices announce as dropped are theirs), and the threads and
// descriptors of the lost links must go. TARVIK_SOAK_SECONDS sets the run's length (default
// 30); the faults sit at fixed shares of it. Pulls need the private network namespace the test
// runs in (label netns).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "BuildPaths.hpp"
#include "GapMatch.hpp"
#include "SoakRun.hpp"
#include "support/TempFiles.hpp"

namespace {

// What the process may keep on top of its packet buffers once settled. Under ThreadSanitizer the
// resident size also holds the sanitizer's access history of every thread started (each reconnection
// starts new ones) and the shadow of every address touched: it rose 28-33 MiB in this run with
// the library's own rise below 2 MiB in plain builds. A leak of frames (384 KB each, 30 a second)
// still crosses either bound within seconds.
#if defined(__SANITIZE_THREAD__)
constexpr double kHeldRiseLimitMiB = 64.0;
#else
constexpr double kHeldRiseLimitMiB = 24.0;
#endif

// A small run (640x400 frames) with bounds loose enough for a loaded machine that a fault still
// crosses: a device that stays away, a leak of frames or buffers, a stream that stalls for half
// the run.
soak::Options smallRun(const std::string& program, int devices, double seconds, double sampleS) {
    soak::Options options;
    options.emulatorProgram = program;
    options.devices = devices;
    options.width = 640;
    options.height = 400;
    options.durationS = seconds;
    options.sampleS = sampleS;
    options.settleS = seconds * 0.25;
    options.rssLimitMiB = kHeldRiseLimitMiB;
    options.backWithinS = 15.0;
    options.minCarriedShare = 0.5;
    options.settleCountsS = 60.0;
    options.quiet = true;
    options.profiles = {"qrnc2-poe", "qrnc4-poe"};
    return options;
}

// Outages past the ping check: the search must outlast what is left of them once the host has
// noticed the loss (7-12 s in), which the library's 10 s need not.
constexpr int kReconnectTimeoutForLongFaultsMs = 30000;

TEST(Soak, AKillAFreezeAndAPullLoseNoFrameAndLeaveThreadsAndDescriptorsAtTheirBaseline) {
    const char* seconds = std::getenv("TARVIK_SOAK_SECONDS");
    auto options = smallRun(TARVIK_EMULATOR_PROGRAM, 2, seconds ? std::atof(seconds) : 30.0, 2.0);
    // The gate device's pull outlasts its 4 s watchdog, which lets the session go.
    options.faults = {{soak::Fault::Kind::Pull, 1, options.durationS * 0.1, 6.0},
                      {soak::Fault::Kind::Kill, 0, options.durationS * 0.25, 2.0},
                      {soak::Fault::Kind::Freeze, 1, options.durationS * 0.45, 6.0},
                      {soak::Fault::Kind::Pull, 0, options.durationS * 0.7, 3.0}};
    const auto report = soak::run(options);
    const auto text = soak::format(options, report);
    ASSERT_TRUE(report.error.empty()) << text;
    ASSERT_EQ(report.devices.size(), 2u) << text;
    for (const auto& device : report.devices) {
        EXPECT_GT(device.frames, 0) << text;
        EXPECT_EQ(device.lost, 0) << text;
        EXPECT_EQ(device.corrupt, 0) << text;
        EXPECT_EQ(device.disorder, 0) << text;
        EXPECT_EQ(device.duringPull, 0) << text;
        for (const double back : device.backAfterS) EXPECT_GE(back, 0.0) << "frames after each fault\n" << text;
    }
    EXPECT_EQ(report.devices[0].backAfterS.size(), 2u) << text;
    EXPECT_EQ(report.devices[1].backAfterS.size(), 2u) << text;
    EXPECT_GE(report.devices[0].runs, 2) << "the killed device's pipeline ran again\n" << text;
    EXPECT_EQ(report.finalThreads, report.baselineThreads) << text;
    EXPECT_EQ(report.finalDescriptors, report.baselineDescriptors) << text;
    EXPECT_TRUE(report.passed()) << text;
}

// Every number of every run received or announced as the device's drop, no frame changed.
void expectEveryRunWhole(const soak::DeviceResult& device, const std::string& text) {
    for (std::size_t run = 0; run < device.perRun.size(); ++run) {
        const auto& r = device.perRun[run];
        EXPECT_EQ(r.lost, 0) << "run " << run << "\n" << text;
        EXPECT_EQ(r.corrupt, 0) << "run " << run << "\n" << text;
        EXPECT_EQ(r.frames + r.dropped, r.last + 1) << "run " << run << "\n" << text;
    }
}

// A cable pull longer than the host's ping check, on each family: the host gives the link up
// 7-12 s in and must still be searching when the device is reachable again, which by then has
// let the old session go (the gate device its gate session). Every frame of the run on the new
// session arrives, or is one the device announced it dropped.
TEST(Soak, ACablePulledForTwentyTwoSecondsIsRecoveredOnEachFamily) {
    auto options = smallRun(TARVIK_EMULATOR_PROGRAM, 2, 30.0, 4.0);
    options.faults = {{soak::Fault::Kind::Pull, 0, 2.0, 22.0}, {soak::Fault::Kind::Pull, 1, 2.0, 22.0}};
    options.reconnectTimeoutMs = kReconnectTimeoutForLongFaultsMs;
    options.backWithinS = 10.0;  // the program's own figure is a tenth of that; here only load shows
    const auto report = soak::run(options);
    const auto text = soak::format(options, report);
    ASSERT_TRUE(report.error.empty()) << text;
    ASSERT_EQ(report.devices.size(), 2u) << text;
    for (const auto& device : report.devices) {
        SCOPED_TRACE(device.profile);
        EXPECT_EQ(device.runs, 2) << "the session was given up and made again\n" << text;
        EXPECT_EQ(device.reconnections, 1) << text;
        ASSERT_EQ(device.backAfterS.size(), 1u) << text;
        EXPECT_GE(device.backAfterS[0], 0.0) << "frames after the plug\n" << text;
        EXPECT_EQ(device.lost, 0) << text;
        EXPECT_EQ(device.duringPull, 0) << text;
        ASSERT_EQ(device.perRun.size(), 2u) << text;
        expectEveryRunWhole(device, text);
    }
    EXPECT_TRUE(report.passed()) << text;
}

// A device of each family frozen as long as the full soak freezes one, given up on stale pings
// and found again: the same for the run after it.
TEST(Soak, AFreezePastThePingCheckIsRecoveredOnEachFamilyWithEveryFrameOfTheNewRun) {
    auto options = smallRun(TARVIK_EMULATOR_PROGRAM, 2, 30.0, 4.0);
    options.faults = {{soak::Fault::Kind::Freeze, 0, 2.0, 20.0}, {soak::Fault::Kind::Freeze, 1, 2.0, 20.0}};
    options.reconnectTimeoutMs = kReconnectTimeoutForLongFaultsMs;
    options.backWithinS = 10.0;
    const auto report = soak::run(options);
    const auto text = soak::format(options, report);
    ASSERT_TRUE(report.error.empty()) << text;
    ASSERT_EQ(report.devices.size(), 2u) << text;
    for (const auto& device : report.devices) {
        SCOPED_TRACE(device.profile);
        EXPECT_EQ(device.reconnections, 1) << text;
        ASSERT_EQ(device.perRun.size(), 2u) << "the session was given up and made again\n" << text;
        expectEveryRunWhole(device, text);
    }
    EXPECT_TRUE(report.passed()) << text;
}

// The numbers a device announced as dropped against the gaps the host saw. Every run numbers
// from 0, so one session's announcement must not cover another run's gap: runs whose first
// frames went missing each (the host still opening its stream) miss the same numbers.
TEST(SoakGaps, AnAnnouncementCoversOnlyTheGapsOfTheRunOfItsOwnSession) {
    using R = soak::NumberRange;
    struct Case {
        const char* what;
        std::vector<R> gaps, announced;
        std::vector<int> sessionOfRun;
        std::vector<std::int64_t> lost, dropped;  // per run
    };
    const std::vector<Case> cases = {
        {"each run's first frames dropped, the later run more", {{4, 10, 0}, {4, 18, 1}}, {{4, 10, 0}, {4, 18, 1}},
         {0, 1}, {0, 0}, {7, 15}},
        {"the earlier run more", {{4, 18, 0}, {4, 10, 1}}, {{4, 18, 0}, {4, 10, 1}}, {0, 1}, {0, 0}, {15, 7}},
        {"announced in another session than the gap's run", {{4, 10, 1}}, {{4, 10, 0}}, {0, 1}, {0, 7}, {0, 0}},
        {"a failed attempt between the runs' sessions", {{4, 10, 0}, {4, 10, 1}}, {{4, 10, 0}, {4, 10, 2}}, {0, 2},
         {0, 0}, {7, 7}},
        {"a frame lost beside a drop", {{20, 30, 0}}, {{20, 29, 0}}, {0}, {1}, {10}},
        {"two drops with a lost frame between", {{20, 30, 0}}, {{20, 24, 0}, {26, 30, 0}}, {0}, {1}, {10}},
        {"one announcement for two gaps of one run", {{5, 5, 0}, {5, 5, 0}}, {{5, 5, 0}}, {0}, {1}, {1}},
    };
    for (const auto& c : cases) {
        const auto tally = soak::matchGaps(c.gaps, c.announced, c.sessionOfRun);
        ASSERT_EQ(tally.size(), c.lost.size()) << c.what;
        for (std::size_t run = 0; run < tally.size(); ++run) {
            EXPECT_EQ(tally[run].lost, c.lost[run]) << c.what << ", run " << run;
            EXPECT_EQ(tally[run].dropped, c.dropped[run]) << c.what << ", run " << run;
        }
    }
}

// A killed device whose program does not come up again: the run must say that its process did
// not start, not count it as up again because the output of its first run said so.
TEST(Soak, ARestartThatNeverComesUpIsReportedAsNotStarted) {
    tavk::test::TempDir dir;
    // The real emulator the first time, a program that fails without a word after that.
    const auto wrapper = dir / "emulator.sh";
    std::ofstream(wrapper) << "#!/bin/sh\n"
                           << "if [ ! -e '" << (dir / "started").string() << "' ]; then\n"
                           << "  : > '" << (dir / "started").string() << "'\n"
                           << "  exec '" << TARVIK_EMULATOR_PROGRAM << "' \"$@\"\n"
                           << "fi\n"
                           << "sleep 0.2\n"
                           << "exit 3\n";
    ::chmod(wrapper.c_str(), 0755);
    auto options = smallRun(wrapper.string(), 1, 4.0, 2.0);
    options.faults = {{soak::Fault::Kind::Kill, 0, 1.0, 0.5}};
    options.settleCountsS = 5.0;
    options.workDir = (dir / "work").string();
    const auto report = soak::run(options);
    const auto text = soak::format(options, report);
    ASSERT_TRUE(report.error.empty()) << text;
    const auto& failures = report.failures;
    EXPECT_NE(std::find(failures.begin(), failures.end(), "device 0: the emulator program did not start again"),
              failures.end())
        << text;
    EXPECT_NE(text.find("no frame after its fault; its emulator exited with status 3"), std::string::npos) << text;
}

}  // namespace
