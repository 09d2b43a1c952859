// The AutoCalibration node's run loop and calibration cycle with its children played by the
// test (see PlayedChildren.hpp).
#include <gtest/gtest.h>

#include "PlayedChildren.hpp"

using namespace tavk;
using namespace tavk::test;
using Mode = AutoCalibrationConfig::Mode;

// Validation falls short on the calibration confidence, a recalibration finds a calibration,
// and the next iteration's validation passes it: it is applied and flashed.
TEST(AutoCalibrationCycle, RecalibratesThenAppliesWhatTheNextValidationPasses) {
    // The first validation has good data (0.95) but a weak calibration (0.5), which triggers the
    // recalibration; the second reads 0.93 and 0.97, and those are the values the result must
    // carry.
    Script script;
    script.metrics = {{0.95, 0.5}, {0.93, 0.97}};
    script.attempts = {0.9};
    PlayedChildren played(script, [](AutoCalibrationConfig& c) { c.maxImagesPerRecalibration = 3; });
    const auto result = played.nextResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->passed);
    EXPECT_DOUBLE_EQ(result->dataConfidence, 0.93);
    EXPECT_DOUBLE_EQ(result->calibrationConfidence, 0.97);
    // Only the handler the responder hands out as a found calibration is given this name, so the
    // name tells whose calibration the result holds.
    EXPECT_EQ(result->calibration.getEepromData().deviceName, "found-by-recalibration");
    EXPECT_TRUE(result->info.empty()) << result->info;

    // Commands are recorded on the responder's thread. Counts are final only when the run has
    // ended and settle has then seen the queues drained; settling earlier could meet queues that
    // are empty just for the moment.
    ASSERT_TRUE(played.node->waitFor("On-start mode finished."));
    played.settle();
    const auto applied = played.appliedCalibrations();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].first.getEepromData().deviceName, "found-by-recalibration");
    EXPECT_TRUE(applied[0].second) << "a validated calibration is flashed";
    EXPECT_EQ(played.countOf("StartCalibration"), 1u);
    EXPECT_EQ(played.countOf("LoadImage"), 10u) << "two validation sets of 5";
    EXPECT_EQ(played.countOf("ComputeCalibrationMetrics"), 2u);
    // A successful attempt is not stopped by command, so in this run only a ResetData can take the
    // played child out of its calibrating state.
    EXPECT_EQ(played.countOf("StopCalibration"), 0u);

    // Gate: one pair, then open for validation and recalibration, closed after each.
    const auto gates = played.gateLog();
    // Only the first three controls are pinned; the recalibration adds more behind them.
    ASSERT_GE(gates.size(), 3u);
    EXPECT_TRUE(gates[0].open);
    // A request for exactly one message is also what makes the responder send its frame pair. The
    // later opening with -1 gets no pair.
    EXPECT_EQ(gates[0].numMessages, 1);
    EXPECT_EQ(gates[0].fps, 5);
    EXPECT_TRUE(gates[1].open);
    EXPECT_EQ(gates[1].numMessages, -1);
    EXPECT_EQ(gates[1].fps, 5);
    EXPECT_FALSE(gates[2].open);
    EXPECT_EQ(gates[2].fps, -1);

    EXPECT_TRUE(played.node->waitFor("recalibration  Passed"));
    EXPECT_TRUE(played.node->waitFor("pairwise rotation difference CAM_B -> CAM_C   0.1000  0.2000  0.3000"));
    EXPECT_TRUE(played.node->waitFor("Calibration successfully updated"));
    EXPECT_TRUE(played.node->waitFor("Flash Calibration:      Yes"));
    EXPECT_TRUE(played.node->waitFor("Data Confidence Thr:    0.85"));
    EXPECT_TRUE(played.node->waitFor("Marker Constraints:     none"));

    // Telemetry: started, one finished cycle that passed, and the aggregates.
    ASSERT_TRUE(played.seams.waitForEvents("tarvik_auto_calibration_run_finished", 1));
    const auto started = played.seams.eventsNamed("tarvik_auto_calibration_node_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].properties["mode"], "ON_START");
    EXPECT_EQ(started[0].properties["data_confidence_threshold"], 0.85);
    EXPECT_EQ(started[0].properties["validation_set_size"], 5);
    EXPECT_EQ(started[0].properties["flash_calibration"], true);
    const auto finished = played.seams.eventsNamed("tarvik_auto_calibration_run_finished");
    EXPECT_EQ(finished[0].properties["passed"], true);
    EXPECT_EQ(finished[0].properties["mode"], "ON_START");
    const auto ping = played.seams.ping();
    EXPECT_EQ(ping["auto_calibration_cycles_completed"], 1);
    EXPECT_EQ(ping["auto_calibration_recalibration_triggered"], 1);
    EXPECT_EQ(ping["auto_calibration_recalibration_succeeded"], 1);
    EXPECT_EQ(ping["auto_calibration_calibration_updated"], 1);
    EXPECT_EQ(ping["auto_calibration_output_sent"], 1);
    // Both validations count, the failed one included: (0.95 + 0.93) / 2 = 0.94 for data and (0.5
    // + 0.97) / 2 = 0.735 for calibration.
    EXPECT_DOUBLE_EQ(ping["auto_calibration_avg_data_confidence"].get<double>(), (0.95 + 0.93) / 2);
    EXPECT_DOUBLE_EQ(ping["auto_calibration_avg_calibration_confidence"].get<double>(), (0.5 + 0.97) / 2);
    // The played result carries a single camera pair, CAM_B to CAM_C, hence one entry.
    ASSERT_EQ(ping["auto_calibration_pairwise_rotation_difference_sums"].size(), 1u);
}

// The right calibration passes its first validation: nothing is recalibrated.
TEST(AutoCalibrationCycle, PassingValidationAppliesTheDeviceCalibration) {
    // An empty script means its defaults: two 1280x800 frames and confidences of 0.95 and 0.95 for
    // each validation.
    PlayedChildren played({}, [](AutoCalibrationConfig&) {});
    const auto result = played.nextResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->passed);
    EXPECT_EQ(result->calibration.getEepromData().deviceName,
              played.rig.device->getCalibration().getEepromData().deviceName);
    ASSERT_TRUE(played.node->waitFor("On-start mode finished."));
    played.settle();
    EXPECT_EQ(played.countOf("StartCalibration"), 0u);
    // The calibration is sent to the device once even though it is the one the device already had.
    EXPECT_EQ(played.countOf("ApplyCalibration"), 1u);
}

// Cycles that end without an applied calibration, with what the node sent on the way.
TEST(AutoCalibrationCycle, CyclesThatGiveUp) {
    struct Case {
        const char* name;
        Script script;
        std::function<void(AutoCalibrationConfig&)> configure;
        // Only the commands named here are compared; others may occur without failing the case.
        std::map<std::string, std::size_t> commandCounts;
        const char* logged;
        // Whether the failed result still holds the calibration a recalibration found.
        bool carriesFound;
    };
    Script weakData;
    weakData.metrics = {{0.85, 0.99}};  // equal to the threshold: not above it
    Script lowCalibration;
    // The last metrics entry repeats, so a validation in these cases can never pass.
    lowCalibration.metrics = {{0.95, 0.5}};
    lowCalibration.attempts = {0.9};
    const std::vector<Case> cases = {
        {"no iterations", {}, [](AutoCalibrationConfig& c) { c.maxIterations = 0; },
         {{"ResetData", 0}, {"LoadImage", 0}}, "AutoCalibration update took", false},
        {"data confidence at its threshold", weakData, [](AutoCalibrationConfig& c) { c.maxIterations = 1; },
         {{"StartCalibration", 0}, {"ApplyCalibration", 0}}, "Recalibration  not triggered", false},
        {"no images per recalibration", lowCalibration,
         [](AutoCalibrationConfig& c) {
             c.maxIterations = 1;
             // With no images allowed, the scripted 0.9 is never picked up: all five attempts of
             // the single iteration fail, then one StopCalibration follows. The logged coverage
             // stays at 0.0 instead of the 30.0 and 40.0 the responder sends with its results.
             c.maxImagesPerRecalibration = 0;
         },
         {{"StartCalibration", 5}, {"StopCalibration", 1}}, "1    coverageAcquired    0.0    dataAcquired    0.0", false},
        {"new calibration found in the last iteration", lowCalibration,
         [](AutoCalibrationConfig& c) {
             c.maxIterations = 1;
             // The first attempt finds a calibration, but with one iteration no validation is left
             // to pass it. It is therefore returned in a failed result and not applied.
             c.maxImagesPerRecalibration = 3;
         },
         {{"StartCalibration", 1}, {"ApplyCalibration", 0}}, "recalibration  Passed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayedChildren played(c.script, c.configure);
        const auto result = played.nextResult();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->passed);
        // A cycle that gives up reports 0.0 for both confidences, even where a validation measured
        // more, such as 0.95 and 0.5.
        EXPECT_EQ(result->dataConfidence, 0.0);
        EXPECT_EQ(result->calibrationConfidence, 0.0);
        // Compares two booleans, so the cases that found nothing are also checked for not carrying
        // the name.
        EXPECT_EQ(result->calibration.getEepromData().deviceName == "found-by-recalibration", c.carriesFound);
        EXPECT_FALSE(result->info.empty());
        ASSERT_TRUE(played.node->waitFor("On-start mode finished."));
    played.settle();
        EXPECT_TRUE(played.node->waitFor(c.logged));
        for (const auto& [command, count] : c.commandCounts) EXPECT_EQ(played.countOf(command), count) << command;
        const auto finished = played.seams.eventsNamed("tarvik_auto_calibration_run_finished");
        // Even the case with zero iterations counts as one finished cycle.
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].properties["passed"], false);
    }
}

// Without validation every iteration recalibrates; what it finds is applied with confidences
// 0.0 and, since nothing validated it, is not flashed although flashing is on.
TEST(AutoCalibrationCycle, WithoutValidationAppliesButDoesNotFlash) {
    Script script;
    // Five empty attempts use up the first iteration; the sixth StartCalibration, the first of the
    // second iteration, reads the last entry, 0.9. The test thus needs at least two iterations and
    // takes them from the configuration's default.
    script.attempts = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.9};
    PlayedChildren played(script, [](AutoCalibrationConfig& c) {
        // Zero turns validation off, which is why no LoadImage or ComputeCalibrationMetrics is
        // expected below.
        c.validationSetSize = 0;
        c.maxImagesPerRecalibration = 3;
    });
    const auto result = played.nextResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->passed);
    EXPECT_EQ(result->dataConfidence, 0.0);
    EXPECT_EQ(result->calibrationConfidence, 0.0);
    EXPECT_EQ(result->calibration.getEepromData().deviceName, "found-by-recalibration");
    EXPECT_NE(result->info.find("not flashed"), std::string::npos) << result->info;
    ASSERT_TRUE(played.node->waitFor("On-start mode finished."));
    played.settle();
    const auto applied = played.appliedCalibrations();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_FALSE(applied[0].second);
    EXPECT_EQ(played.countOf("LoadImage"), 0u);
    EXPECT_EQ(played.countOf("ComputeCalibrationMetrics"), 0u);
    // The first iteration failed in all five attempts: one coverage line each.
    EXPECT_TRUE(played.node->waitFor("recalibration  Failed"));
    // Six attempts run but five lines appear: the one that succeeds logs no coverage line.
    EXPECT_EQ(played.node->count("    recalibration iteration:"), 5u);
    EXPECT_TRUE(played.node->waitFor("5    coverageAcquired    30.0    dataAcquired    40.0"));
    EXPECT_TRUE(played.node->waitFor("not flashed"));
}

// Frames the calibration does not support end the node's work before any cycle.
TEST(AutoCalibrationCycle, UnsupportedFramesStopBeforeAnyCycle) {
    struct Case {
        std::pair<std::uint32_t, std::uint32_t> left, right;
        bool sendRight;
        const char* message;
    };
    // Each case breaks one condition only: equal sizes that are unsupported, supported sizes that
    // differ, and a good size whose right frame is missing from the group.
    const std::vector<Case> cases = {
        {{1280, 720}, {1280, 720}, true,
         "info AutoCalibration: Not initialized - currently supports only 1280x800 or 640x400 resolution not 1280x720."},
        {{1280, 800}, {640, 400}, true,
         "info AutoCalibration: Not initialized - currently supports only sensors with same resolutions."},
        {{640, 400}, {640, 400}, false, "warning AutoCalibration: Not initialized - Empty message groups."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Script script;
        script.leftSize = c.left;
        script.rightSize = c.right;
        script.sendRight = c.sendRight;
        PlayedChildren played(script, [](AutoCalibrationConfig&) {});
        ASSERT_TRUE(played.node->waitFor(c.message));
        ASSERT_TRUE(played.node->waitFor("AutoCalibration started to work!"));
        // This log holds VernierFit commands only. The gate was still asked for a pair, since that
        // request is what brings the frames in.
        EXPECT_TRUE(played.commandLog().empty());
        // The started event belongs to a node that got past the frame check, so it must be absent
        // here.
        EXPECT_TRUE(played.seams.eventsNamed("tarvik_auto_calibration_node_started").empty());
        EXPECT_FALSE(played.node->sink->contains("====== AutoCalibration Configuration"));
    }
}

// The value passes the frame check and the node announces itself, but no calibration command
// follows.
TEST(AutoCalibrationCycle, UnknownModeRunsNoCycle) {
    PlayedChildren played({}, [](AutoCalibrationConfig& c) { c.mode = static_cast<Mode>(3); });
    ASSERT_TRUE(played.node->waitFor("info Incorrect AutoCalibration mode."));
    played.settle();
    // The configuration log shows this value as ON_START, while the telemetry event below calls it
    // UNKNOWN.
    EXPECT_TRUE(played.node->sink->contains("Mode:                   ON_START"));
    EXPECT_TRUE(played.commandLog().empty());
    // at(0) throws when no event was recorded, so a missing event fails the test instead of
    // reading past the end.
    EXPECT_EQ(played.seams.eventsNamed("tarvik_auto_calibration_node_started").at(0).properties["mode"], "UNKNOWN");
}

// Zero is a valid size that disables validation; below zero the node refuses to run. That stops
// the pipeline, and the responder ends quietly on the resulting queue exception, leaving its log
// readable.
TEST(AutoCalibrationCycle, NegativeValidationSetIsRefusedBeforeAnyCommand) {
    PlayedChildren played({}, [](AutoCalibrationConfig& c) { c.validationSetSize = -1; });
    ASSERT_TRUE(played.node->waitFor("AutoCalibration: validationSetSize must be non-negative"));
    played.settle();
    EXPECT_TRUE(played.commandLog().empty());
}

// A child that never answers: each wait is bounded, and the cycle ends with a result that says
// why. On start the node is done; continuous mode goes on with the next cycle.
TEST(AutoCalibrationCycle, SilentChildEndsTheCycleWithinTheBound) {
    Script silent;
    // Silences the coverage after LoadImage as well as the recalibration results. The frame pair
    // is still delivered, so the node gets through its start and first waits in vain on a
    // validation image.
    silent.answerCoverage = false;
    {
        // The seams are shared by the whole process and reset by the destructor, so this block
        // must end before the second one installs its own. The 300ms becomes the node's bound for
        // answers and shows up as 0.3 s in the message.
        PlayedChildren played(silent, [](AutoCalibrationConfig&) {}, 300ms);
        const auto result = played.nextResult();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->passed);
        EXPECT_NE(result->info.find("no coverage from the VernierFit node within 0.3 s"), std::string::npos)
            << result->info;
        ASSERT_TRUE(played.node->waitFor("On-start mode finished."));
    played.settle();
        // The wait for the first image's coverage ends the cycle, so the other four of the set are
        // never loaded.
        EXPECT_EQ(played.countOf("LoadImage"), 1u);
        EXPECT_EQ(played.countOf("StopCalibration"), 1u);
        // Looks at the last control recorded, which is meaningful only because settle has drained
        // the gate queue.
        EXPECT_FALSE(played.gateLog().back().open) << "the gate is closed again";
    }
    {
        PlayedChildren played(silent,
                              [](AutoCalibrationConfig& c) {
                                  c.mode = Mode::CONTINUOUS;
                                  c.sleepingTime = 0;
                              },
                              300ms);
        // A second result proves that the loop survived the first silent cycle.
        for (int cycle = 0; cycle < 2; ++cycle) {
            const auto result = played.nextResult();
            ASSERT_TRUE(result);
            EXPECT_FALSE(result->passed);
        }
        EXPECT_TRUE(played.node->waitFor("Running continuous mode."));
    }
}

// Continuous mode: cycle after cycle, each reading the device's calibration afresh, with the
// pause between them taken in steps of one second.
TEST(AutoCalibrationCycle, ContinuousModePausesBetweenCycles) {
    PlayedChildren played({}, [](AutoCalibrationConfig& c) {
        c.mode = Mode::CONTINUOUS;
        // Three steps per pause. The replaced pause step only counts and returns, so the test
        // spends no real time sleeping.
        c.sleepingTime = 3;
    });
    for (int cycle = 0; cycle < 3; ++cycle) {
        const auto result = played.nextResult();
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->passed);
    }
    ASSERT_TRUE(played.seams.waitForEvents("tarvik_auto_calibration_run_finished", 3));
    // Three finished cycles have two full pauses between them, 2 x 3 = 6 steps. The count may be
    // higher because the node can already be in the pause after the third.
    EXPECT_GE(played.seams.pauses.load(), 6);
    // Sent once per node run, not once per cycle.
    EXPECT_EQ(played.seams.eventsNamed("tarvik_auto_calibration_node_started").size(), 1u);
}
