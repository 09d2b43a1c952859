// The AutoCalibration node's usage aggregates as a telemetry ping reads them, and its mode names.
#include <gtest/gtest.h>

#include <condition_variable>

#include "PlayedChildren.hpp"

using namespace tavk;
using namespace tavk::test;
using S = CameraBoardSocket;
using Mode = AutoCalibrationConfig::Mode;

TEST(AutoCalibrationTelemetry, PingBeforeAnyCycleCarriesZeros) {
    RecordingSeams seams;
    AutoCalibrationDevice rig;
    const auto created = node::AutoCalibration::create(rig.device);
    const auto ping = seams.ping();
    for (const char* key :
         {"auto_calibration_cycles_completed", "auto_calibration_recalibration_triggered",
          "auto_calibration_recalibration_succeeded", "auto_calibration_recalibration_failed",
          "auto_calibration_calibration_updated", "auto_calibration_output_sent",
          "auto_calibration_cycle_duration_latest_s", "auto_calibration_cycle_duration_avg_s",
          "auto_calibration_recalibration_duration_avg_s", "auto_calibration_avg_data_confidence",
          "auto_calibration_avg_calibration_confidence"}) {
        ASSERT_TRUE(ping.contains(key)) << key;
        EXPECT_EQ(ping[key].get<double>(), 0.0) << key;
    }
    EXPECT_EQ(ping["auto_calibration_pairwise_rotation_difference_sums"], nlohmann::json::array());
}

// Cycle durations come from the node's clock: cycles of 2.0 s and 4.0 s.
TEST(AutoCalibrationTelemetry, CycleDurationsFromTheClock) {
    struct Latch {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        void release() {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
            released.notify_all();
        }
        void wait() {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [this] { return open; });
        }
    };
    const auto latch = std::make_shared<Latch>();
    const auto t0 = std::chrono::steady_clock::now();
    PlayedChildren played(
        {},
        [](AutoCalibrationConfig& c) {
            c.mode = Mode::CONTINUOUS;
            c.maxIterations = 0;
            c.sleepingTime = 1;
        },
        20s,
        [&](RecordingSeams& seams) {
            seams.scriptedTimes = {t0, t0 + 2s, t0 + 10s, t0 + 14s};
            // The second pause holds the node until the test is done.
            seams.onPause = [latch, &seams] {
                if (seams.pauses >= 2) latch->wait();
            };
        });
    struct Release {
        std::shared_ptr<Latch> latch;
        ~Release() { latch->release(); }
    } release{latch};

    ASSERT_TRUE(played.seams.waitForEvents("tarvik_auto_calibration_run_finished", 2));
    const auto finished = played.seams.eventsNamed("tarvik_auto_calibration_run_finished");
    EXPECT_DOUBLE_EQ(finished.at(0).properties["elapsed_seconds"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(finished.at(1).properties["elapsed_seconds"].get<double>(), 4.0);
    EXPECT_EQ(finished.at(1).properties["mode"], "CONTINUOUS");
    const auto ping = played.seams.ping();
    EXPECT_EQ(ping["auto_calibration_cycles_completed"], 2);
    EXPECT_DOUBLE_EQ(ping["auto_calibration_cycle_duration_latest_s"].get<double>(), 4.0);
    EXPECT_DOUBLE_EQ(ping["auto_calibration_cycle_duration_avg_s"].get<double>(), 3.0);
    EXPECT_EQ(ping["auto_calibration_output_sent"], 2) << "each cycle gave up with a result";
}

TEST(AutoCalibrationTelemetry, RotationDifferencesAreSummedPerSocketPair) {
    node::AutoCalibration::TelemetryAggregateState state;
    state.recordRotationDifference({{{S::CAM_B, S::CAM_C}, {1.0f, 2.0f}}});
    state.recordRotationDifference({{{S::CAM_B, S::CAM_C}, {0.5f, 0.25f, 4.0f, 100.0f}}, {{S::CAM_A, S::CAM_B}, {1.0f, 1.0f, 1.0f}}});
    nlohmann::json properties = {{"auto_calibration_cycles_completed", "replaced"}, {"other", 1}};
    node::AutoCalibration::TelemetryAggregateState::appendProperties(properties, state);
    EXPECT_EQ(properties["other"], 1);
    EXPECT_EQ(properties["auto_calibration_cycles_completed"], 0);
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"socket_a": "CAM_A", "socket_b": "CAM_B", "rotation_difference_sum": [1.0, 1.0, 1.0]},
        {"socket_a": "CAM_B", "socket_b": "CAM_C", "rotation_difference_sum": [1.5, 2.25, 4.0]}])");
    EXPECT_EQ(properties["auto_calibration_pairwise_rotation_difference_sums"], expected);

    state.recordRecalibration(true, 2.0);
    state.recordRecalibration(false, 4.0);
    node::AutoCalibration::TelemetryAggregateState::appendProperties(properties, state);
    EXPECT_EQ(properties["auto_calibration_recalibration_succeeded"], 1);
    EXPECT_EQ(properties["auto_calibration_recalibration_failed"], 1);
    EXPECT_DOUBLE_EQ(properties["auto_calibration_recalibration_duration_avg_s"].get<double>(), 3.0);
}

TEST(AutoCalibrationTelemetry, RegistrationFollowsTheTelemetrySwitch) {
    AutoCalibrationDevice rig;
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        RecordingSeams seams;
        seams.telemetryOn = on;
        node::AutoCalibration::create(rig.device).reset();
        EXPECT_EQ(seams.aggregates.size(), on ? 1u : 0u);
        EXPECT_EQ(seams.removed, on ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{});
    }
}

TEST(AutoCalibrationTelemetry, ModeNames) {
    EXPECT_EQ(node::telemetryAutoCalibrationModeName(Mode::ON_START), "ON_START");
    EXPECT_EQ(node::telemetryAutoCalibrationModeName(Mode::CONTINUOUS), "CONTINUOUS");
    EXPECT_EQ(node::telemetryAutoCalibrationModeName(static_cast<Mode>(0)), "UNKNOWN");
    EXPECT_EQ(node::telemetryAutoCalibrationModeName(static_cast<Mode>(3)), "UNKNOWN");
}
