// The health check's records and fixed texts: enumeration texts, the USB mapping, the matrix
// test, issue serialization and the whole record's text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "device/healthcheck/HealthCheckSteps.hpp"
#include "tavk/device/HealthCheck.hpp"

namespace {

using namespace tavk;

// Each conversion also gets a number outside its enumeration, made with a cast, and must return a
// fixed text instead of failing. The fallback differs: a result becomes "not run", issue types and
// stages become "unknown", and USB generations "UNKNOWN".
TEST(HealthCheckTexts, EnumerationsAndTheirFallbacks) {
    struct Row {
        std::string text;
        std::string expected;
    };
    // The conversions run while the table is being built; the loop only compares strings. The last
    // two rows show that socketToString() gives the socket's number as text, so AUTO is "-1" and
    // not a name.
    const std::vector<Row> rows{
        {healthCheckResultToString(HealthCheckResult::NOT_RUN), "not run"},
        {healthCheckResultToString(HealthCheckResult::PASS), "pass"},
        {healthCheckResultToString(HealthCheckResult::FAIL), "fail"},
        {healthCheckResultToString(static_cast<HealthCheckResult>(7)), "not run"},
        {healthCheckIssueTypeToString(HealthCheckIssueType::WARNING), "warning"},
        {healthCheckIssueTypeToString(HealthCheckIssueType::ERROR), "error"},
        {healthCheckIssueTypeToString(static_cast<HealthCheckIssueType>(2)), "unknown"},
        {healthCheckIssueStageToString(HealthCheckIssueStage::CONNECTION), "connection"},
        {healthCheckIssueStageToString(HealthCheckIssueStage::DEVICE_AVAILABILITY), "deviceAvailability"},
        {healthCheckIssueStageToString(HealthCheckIssueStage::USB_GENERATION), "usbGeneration"},
        {healthCheckIssueStageToString(HealthCheckIssueStage::BANDWIDTH), "bandwidth"},
        {healthCheckIssueStageToString(HealthCheckIssueStage::CAMERA_FUNCTIONALITY), "cameraFunctionality"},
        {healthCheckIssueStageToString(HealthCheckIssueStage::CAMERA_CALIBRATION), "cameraCalibration"},
        {healthCheckIssueStageToString(HealthCheckIssueStage::IMU_FUNCTIONALITY), "imuFunctionality"},
        {healthCheckIssueStageToString(HealthCheckIssueStage::IMU_CALIBRATION), "imuCalibration"},
        {healthCheckIssueStageToString(HealthCheckIssueStage::POWER_SUPPLY), "powerSupply"},
        {healthCheckIssueStageToString(static_cast<HealthCheckIssueStage>(9)), "unknown"},
        {usbGenerationToString(UsbGeneration::UNKNOWN), "UNKNOWN"},
        {usbGenerationToString(UsbGeneration::USB_1_0), "USB 1.0"},
        {usbGenerationToString(UsbGeneration::USB_1_1), "USB 1.1"},
        {usbGenerationToString(UsbGeneration::USB_2_0), "USB 2.0"},
        {usbGenerationToString(UsbGeneration::USB_3_0), "USB 3.0"},
        {usbGenerationToString(UsbGeneration::USB_3_1), "USB 3.1"},
        {usbGenerationToString(static_cast<UsbGeneration>(6)), "UNKNOWN"},
        {socketToString(CameraBoardSocket::CAM_A), "0"},
        {socketToString(CameraBoardSocket::AUTO), "-1"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.text, row.expected);
    // Checked when compiling: these enumerations must stay one byte wide, and a changed underlying
    // type stops the build.
    static_assert(sizeof(HealthCheckResult) == 1 && sizeof(HealthCheckIssueStage) == 1 && sizeof(UsbGeneration) == 1);
}

// Speeds and generations are separate enumerations, so every pair is spelled out. A new speed
// needs a pair of its own, or it may end up as UNKNOWN.
TEST(HealthCheckTexts, UsbSpeedsMapOneToOneAndEverythingElseIsUnknown) {
    EXPECT_EQ(usbSpeedToGeneration(UsbSpeed::UNKNOWN), UsbGeneration::UNKNOWN);
    EXPECT_EQ(usbSpeedToGeneration(UsbSpeed::LOW), UsbGeneration::USB_1_0);
    EXPECT_EQ(usbSpeedToGeneration(UsbSpeed::FULL), UsbGeneration::USB_1_1);
    EXPECT_EQ(usbSpeedToGeneration(UsbSpeed::HIGH), UsbGeneration::USB_2_0);
    EXPECT_EQ(usbSpeedToGeneration(UsbSpeed::SUPER), UsbGeneration::USB_3_0);
    EXPECT_EQ(usbSpeedToGeneration(UsbSpeed::SUPER_PLUS), UsbGeneration::USB_3_1);
    // One value past the last speed and one below the first: both sides need the fallback, since a
    // check of the upper end alone would let -1 through.
    EXPECT_EQ(usbSpeedToGeneration(static_cast<UsbSpeed>(6)), UsbGeneration::UNKNOWN);
    EXPECT_EQ(usbSpeedToGeneration(static_cast<UsbSpeed>(-1)), UsbGeneration::UNKNOWN);
}

// Shape and contents are both tested: the row count, the length of each row, and that every cell
// is finite.
TEST(HealthCheckMatrix, OnlyExactShapesOfFiniteNumbersPass) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(isFiniteMatrix({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 3, 3));
    // The bad value sits in the middle here and in the very last cell in the next check, so a scan
    // that stops early would be noticed.
    EXPECT_FALSE(isFiniteMatrix({{1, 0, 0}, {0, nan, 0}, {0, 0, 1}}, 3, 3));
    EXPECT_FALSE(isFiniteMatrix({{1, 0, 0}, {0, 1, 0}, {0, 0, inf}}, 3, 3));
    EXPECT_FALSE(isFiniteMatrix({{1, 0, 0}, {0, 1, 0}}, 3, 3));             // 2 x 3
    EXPECT_FALSE(isFiniteMatrix({{1, 0, 0}, {0, 1, 0, 0}, {0, 0, 1}}, 3, 3));  // a row of 4
    // With no rows expected and none given, no row can break the expected width of 4, so the
    // result is true. A caller that needs real data must ask for at least one row.
    EXPECT_TRUE(isFiniteMatrix({}, 0, 4));
}

// Quotes and backslashes inside a message are escaped, so that the closing quote of the message
// field stays recognisable.
TEST(HealthCheckIssues, SerializedWithQuotedMessages) {
    EXPECT_EQ(serializeIssues({}), "[]");
    const HealthCheckIssue quoted{HealthCheckIssueType::ERROR, HealthCheckIssueStage::CONNECTION,
                                  "Cannot connect to \"10.0.0.5\" at C:\\dev"};
    // The literal is escaped twice, once for C++ and once for the output: the text produced
    // contains \" around the address and two backslashes after C:.
    EXPECT_EQ(serializeIssues({quoted}),
              "[{type=error, stage=connection, message=\"Cannot connect to \\\"10.0.0.5\\\" at C:\\\\dev\"}]");
    const HealthCheckIssue warning{HealthCheckIssueType::WARNING, HealthCheckIssueStage::USB_GENERATION,
                                   "Connected USB generation is unknown."};
    // A comma and a line break stand between issues, with none after the last.
    EXPECT_EQ(serializeIssues({quoted, warning}),
              "[{type=error, stage=connection, message=\"Cannot connect to \\\"10.0.0.5\\\" at C:\\\\dev\"},\n"
              "{type=warning, stage=usbGeneration, message=\"Connected USB generation is unknown.\"}]");
}

// First the untouched record, which fixes the defaults as well as the layout, then one with some
// fields changed, where the others must keep their text.
TEST(HealthCheckMetricsText, WholeRecordWithTheBandwidthOfOneHundredFrames) {
    HealthCheckMetrics metrics;
    EXPECT_EQ(metrics.toString(),
              "HealthCheckMetrics(\n  usbGeneration=UNKNOWN,\n  bandwidthMbps=0,\n  cameraFunctionality=not run,\n"
              "  cameraCalibration=not run,\n  imuFunctionality=not run,\n  imuCalibration=not run,\n"
              "  powerSupplyFunctionality=not run,\n  deviceInUse=false,\n  deviceInSetupMode=false,\n"
              "  missingUdevRules=false,\n  issues=[]\n)");
    metrics.usbGeneration = UsbGeneration::USB_3_0;
    // The result is proportional to the input: 100 * 8.388608 = 838.8608, where 8.388608 is
    // 1048576 * 8 / 1000000.
    metrics.bandwidthMbps = healthcheck::bandwidthMbpsOf(100.0f);
    // Compared with a small tolerance, as the product is not exact in a float. The text further
    // down shows it with six significant digits, as 838.861.
    EXPECT_FLOAT_EQ(metrics.bandwidthMbps, 838.8608f);
    EXPECT_EQ(healthcheck::bandwidthMbpsOf(0.0f), 0.0f);
    metrics.cameraFunctionality = HealthCheckResult::PASS;
    metrics.powerSupplyFunctionality = HealthCheckResult::FAIL;
    metrics.deviceInUse = true;
    metrics.issues.push_back({HealthCheckIssueType::ERROR, HealthCheckIssueStage::POWER_SUPPLY,
                              "Device crashed during power supply load."});
    EXPECT_EQ(metrics.toString(),
              "HealthCheckMetrics(\n  usbGeneration=USB 3.0,\n  bandwidthMbps=838.861,\n  cameraFunctionality=pass,\n"
              "  cameraCalibration=not run,\n  imuFunctionality=not run,\n  imuCalibration=not run,\n"
              "  powerSupplyFunctionality=fail,\n  deviceInUse=true,\n  deviceInSetupMode=false,\n"
              "  missingUdevRules=false,\n  issues=[{type=error, stage=powerSupply, message=\"Device crashed during "
              "power supply load.\"}]\n)");
}

// The configuration decides which fields are overwritten. The record starts with values that
// differ from the defaults, so that a field wrongly touched or wrongly reset would show.
TEST(HealthCheckHelpers, FailingRequestedChecksLeavesTheOthersAlone) {
    HealthCheckMetrics metrics;
    metrics.bandwidthMbps = 12.0f;
    metrics.usbGeneration = UsbGeneration::USB_2_0;
    metrics.imuCalibration = HealthCheckResult::PASS;
    HealthCheckConfig config;
    // Every flag used here is set by hand, so the test does not depend on the configuration's
    // defaults.
    config.usbGeneration = false;
    config.bandwidth = true;
    config.cameraFunctionality = true;
    config.cameraCalibration = false;
    config.imuFunctionality = false;
    config.imuCalibration = false;
    config.powerSupply = true;
    setRequestedChecksFailed(metrics, config);
    EXPECT_EQ(metrics.usbGeneration, UsbGeneration::USB_2_0);
    // Bandwidth is a number and has no failed state, so a failed check is written as 0 in place of
    // the 12 set above.
    EXPECT_EQ(metrics.bandwidthMbps, 0.0f);
    EXPECT_EQ(metrics.cameraFunctionality, HealthCheckResult::FAIL);
    // Checks that were not requested keep what they had: this one was never run, and the IMU
    // calibration below keeps its earlier pass.
    EXPECT_EQ(metrics.cameraCalibration, HealthCheckResult::NOT_RUN);
    EXPECT_EQ(metrics.imuCalibration, HealthCheckResult::PASS);
    EXPECT_EQ(metrics.powerSupplyFunctionality, HealthCheckResult::FAIL);
}

TEST(HealthCheckHelpers, TheStopSignalIsNoStdException) {
    // As the signal does not derive from std::exception, a handler for std::exception lets it
    // pass, and a requested stop is not mistaken for a failed check. Deriving it from there would
    // break the build here.
    static_assert(!std::is_base_of_v<std::exception, HealthCheckStopRequested>);
    // An empty callback means that nobody can ask for a stop, so it must be accepted and not
    // called.
    EXPECT_NO_THROW(throwIfStopRequested({}));
    EXPECT_NO_THROW(throwIfStopRequested([] { return false; }));
    EXPECT_THROW(throwIfStopRequested([] { return true; }), HealthCheckStopRequested);
}

}  // namespace
