// The short soak: two emulated devices streaming into this process, one killed and started
// again, the other frozen and resumed. Not a frame may be lost, repeated or changed, and the
// threads and descriptors of the lost links must go. TARVIK_SOAK_SECONDS sets the run's length
// (default 20); the faults sit at fixed shares of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "BuildPaths.hpp"
#include "SoakRun.hpp"

namespace {

TEST(Soak, AKillAndAFreezeLoseNoFrameAndLeaveThreadsAndDescriptorsAtTheirBaseline) {
    soak::Options options;
    options.emulatorProgram = TARVIK_EMULATOR_PROGRAM;
    options.devices = 2;
    options.width = 640;
    options.height = 400;
    const char* seconds = std::getenv("TARVIK_SOAK_SECONDS");
    options.durationS = seconds ? std::atof(seconds) : 20.0;
    options.sampleS = 5.0;
    options.faults = {{soak::Fault::Kind::Kill, 0, options.durationS * 0.25, 2.0},
                      {soak::Fault::Kind::Freeze, 1, options.durationS * 0.4, 6.0}};
    // Rates, delays and memory are the program's figures; on a loaded machine they only show load.
    options.settleS = options.durationS;
    options.backWithinS = 1e9;
    options.minCarriedShare = 0.0;
    options.settleCountsS = 60.0;
    options.quiet = true;
    const auto report = soak::run(options);
    const auto text = soak::format(options, report);
    ASSERT_TRUE(report.error.empty()) << text;
    ASSERT_EQ(report.devices.size(), 2u) << text;
    for (const auto& device : report.devices) {
        EXPECT_GT(device.frames, 0) << text;
        EXPECT_EQ(device.lost, 0) << text;
        EXPECT_EQ(device.corrupt, 0) << text;
        EXPECT_EQ(device.disorder, 0) << text;
        ASSERT_EQ(device.backAfterS.size(), 1u) << text;
        EXPECT_GE(device.backAfterS[0], 0.0) << "frames after the fault\n" << text;
    }
    EXPECT_EQ(report.devices[0].runs, 2) << "the killed device's pipeline ran again\n" << text;
    EXPECT_EQ(report.finalThreads, report.baselineThreads) << text;
    EXPECT_EQ(report.finalDescriptors, report.baselineDescriptors) << text;
    EXPECT_TRUE(report.passed()) << text;
}

}  // namespace
