// The device health check against emulated devices: whole runs on a QRNC2 and a gate-started
// QRNC4, and each diagnostic's outcome from the emulator's switches (silent cameras, empty IMU
// packets, IR drivers missing, refusing or crashing the device, a slow link, a device in use).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/healthcheck/HealthCheckSteps.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "support/SanitizerSlowdown.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavk::HealthCheckConfig;
using tavk::HealthCheckIssueStage;
using tavk::HealthCheckIssueType;
using tavk::HealthCheckMetrics;
using tavk::HealthCheckResult;
using Stage = HealthCheckIssueStage;
using Result = HealthCheckResult;

// Reads the firmware section straight from the profile's file, so a test can borrow parts of one
// profile for another. A missing section throws and fails the test.
json profileFirmware(const std::string& name) {
    std::ifstream file(tavk::emulator::DeviceProfile::profileDirectory() + "/" + name + ".json");
    return json::parse(file).at("firmware");
}

// The PoE profile's cameras with the calibration of the stereo profile (whose depth scene is
// slow to render at full resolution).
void withStereoCalibration(json& fw) {
    fw["calibration"] = profileFirmware("qrnc2-stereo").at("calibration");
}

// Full-resolution streams of every camera are what the check asks for; sensors cut to at
// most 1280 pixels wide keep the emulator's rendering light on a loaded machine.
void smallSensors(json& fw) {
    // Scales the height with the width in whole numbers: 1920 x 1080 becomes 1280 x 720, and 4056
    // x 3040 becomes 1280 x 959. An entry without a width counts as 0 and is left alone, so
    // calling this twice does no harm.
    auto shrink = [](json& entry) {
        const int width = entry.value("width", 0);
        if (width <= 1280) return;
        entry["height"] = entry.value("height", 0) * 1280 / width;
        entry["width"] = 1280;
    };
    if (!fw.contains("cameras")) return;
    for (auto& camera : fw["cameras"]) {
        // Sensors whose name starts with "TOF" keep their size. The search is limited to position
        // 0, so the letters further inside a name do not count.
        if (camera.value("sensorName", std::string()).rfind("TOF", 0) == 0) continue;
        shrink(camera);
        // The list of sensor modes is cut in the same way, as a mode larger than the reduced
        // sensor would contradict it.
        if (camera.contains("configs"))
            for (auto& config : camera["configs"]) shrink(config);
    }
}

// Nothing requested; each test switches on what it looks at.
HealthCheckConfig none() {
    HealthCheckConfig config;
    config.usbGeneration = config.bandwidth = config.cameraFunctionality = config.cameraCalibration = false;
    config.imuFunctionality = config.imuCalibration = config.powerSupply = false;
    config.powerSupplyLoadDuration = 300ms;
    return config;
}

// Leaves the switches at the configuration's own defaults, so the whole-run tests, which expect
// each result to be PASS, depend on those defaults being on. Just the load is shortened, to keep
// the tests quick.
HealthCheckConfig all() {
    HealthCheckConfig config;
    config.powerSupplyLoadDuration = 300ms;
    return config;
}

// Without a type, issues of every severity match. The order of the issues is kept, so tests can
// compare the result with a complete list and would notice an extra message too.
std::vector<std::string> messages(const HealthCheckMetrics& metrics, Stage stage,
                                  std::optional<HealthCheckIssueType> type = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& issue : metrics.issues)
        if (issue.stage == stage && (!type || issue.type == *type)) out.push_back(issue.message);
    return out;
}

// Adds each comparison as 0 or 1. Warnings are left out, so a run that reports one can still count
// as free of errors.
std::size_t errors(const HealthCheckMetrics& metrics) {
    std::size_t n = 0;
    for (const auto& issue : metrics.issues) n += issue.type == HealthCheckIssueType::ERROR;
    return n;
}

// A test first calls start, then sets the emulator's switches, then runs the check; the accessors
// for the firmware need a started emulator. The check makes its own connection from the address,
// so the fixture holds no host device. What the check did is read back from the emulator
// afterwards.
class HealthCheck : public testing::Test {
protected:
    void SetUp() override {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        setenv("TARVIK_DISABLE_FEEDBACK", "1", 0);
        // Crashes are seen by the session; their dumps are not wanted here.
        setenv("TARVIK_CRASHDUMP", "0", 1);
        // The waits are shared by the whole process, not held by a check. They are set anew for
        // each test and put back in TearDown, so that a test that shortens them does not affect
        // the next one.
        tavk::healthcheck::setWaits(deviceWaits());
    }
    void TearDown() override {
        emulated.reset();
        tavk::healthcheck::setWaits({});
    }

    void start(const std::string& profile, const std::function<void(json&)>& edit = {},
               ZiprailDeviceState_t state = ZIP_RAIL_ANY_STATE) {
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load(profile);
        // The default value means to keep the state that the profile names.
        if (state != ZIP_RAIL_ANY_STATE) options.profile.state = state;
        auto firmware = json::parse(options.profile.firmwareJson);
        // The sensors are shrunk before the test's own edit runs, so the edit has the last word.
        // An edit that copies a camera entry therefore gets the reduced size, while one that adds
        // a large sensor keeps it large.
        smallSensors(firmware);
        if (edit) edit(firmware);
        options.profile.firmwareJson = firmware.dump();
        emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
    }

    // Blocks until the check is over. The outcome is in the returned record, including the issues
    // it collected.
    HealthCheckMetrics check(const HealthCheckConfig& config, const tavk::HealthCheckStopCallback& stop = {}) {
        return tavk::DeviceBase::performHealthCheck(tavk::DeviceInfo(emulated->address()), config, stop);
    }

    tavk::emulator::Firmware& firmware() { return emulated->firmware(); }
    // The device's own waits, longer in sanitizer builds, where a first frame can take more
    // than ten seconds on a loaded machine.
    static tavk::healthcheck::Waits deviceWaits() {
        // Starts from the library's own waits and multiplies them, so a change of those defaults
        // carries over to these tests.
        tavk::healthcheck::Waits waits;
        waits.stream *= testsupport::sanitizerSlowdown;
        waits.reconnect *= testsupport::sanitizerSlowdown;
        return waits;
    }
    // For a case where data never comes (or a measuring window): the wait is cut short.
    static void shortWaits() { tavk::healthcheck::setWaits({3s, 10s}); }

    // The device side stops once the host's stop or close reaches it.
    bool devicePipelineStops() {
        // The stop reaches the device over the link, so its state is polled every 10 ms instead of
        // being read once. After 20 s the answer is false and the caller's expectation fails.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (firmware().pipeline().refreshRunning()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // A key that was never written gives a null value. Tests rely on that: a null intensity
    // history means that the driver was never addressed.
    json setting(const std::string& key) { return firmware().settings().value(key, json()); }
    std::vector<std::string> nodeNames() {
        std::vector<std::string> names;
        for (const auto& [id, name] : firmware().pipeline().nodes()) names.push_back(name);
        return names;
    }

    std::unique_ptr<tavk::emulator::EmulatedDevice> emulated;
};

// The last intensity a driver took; -1 when it took none.
float lastIntensity(const json& history) {
    // Intensities run from 0 to 1, so -1 cannot be confused with a driver that was switched off.
    return history.is_array() && !history.empty() ? history.back().get<float>() : -1.0f;
}

bool has(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// ---- Whole runs ----

TEST_F(HealthCheck, FullCheckPassesOnAnEmulatedQrnc2) {
    start("qrnc2-poe", withStereoCalibration);
    const auto metrics = check(all());
    EXPECT_EQ(errors(metrics), 0u) << metrics.toString();
    EXPECT_EQ(metrics.usbGeneration, tavk::UsbGeneration::UNKNOWN);  // TCP: no USB generation, no issue
    EXPECT_TRUE(messages(metrics, Stage::USB_GENERATION).empty());
    EXPECT_GT(metrics.bandwidthMbps, 0.0f);
    for (auto result : {metrics.cameraFunctionality, metrics.cameraCalibration, metrics.imuFunctionality,
                        metrics.imuCalibration, metrics.powerSupplyFunctionality})
        EXPECT_EQ(result, Result::PASS) << metrics.toString();
    EXPECT_FALSE(metrics.deviceInUse || metrics.deviceInSetupMode || metrics.missingUdevRules);
    // The IR load went up to full intensity in ten steps and was switched off again.
    for (const auto* key : {"irLaserDotProjectorHistory", "irFloodLightHistory"}) {
        const auto history = setting(key);
        ASSERT_TRUE(history.is_array()) << key;
        // Ten steps from 0.1 to 1.0 and the final switch-off make eleven entries, with full
        // intensity at index 9 and the zero at index 10. A step sent twice would change the count.
        ASSERT_EQ(history.size(), 11u) << history.dump();
        EXPECT_FLOAT_EQ(history[0].get<float>(), 0.1f);
        EXPECT_FLOAT_EQ(history[9].get<float>(), 1.0f);
        EXPECT_EQ(history[10].get<float>(), 0.0f);
    }
    const std::string text = metrics.toString();
    // Searching backwards from position 0 can match just there, so this checks how the text
    // begins. The bandwidth figure differs from run to run, so the text is compared up to it here,
    // and from the line after it below.
    EXPECT_EQ(text.rfind("HealthCheckMetrics(\n  usbGeneration=UNKNOWN,\n  bandwidthMbps=", 0), 0u) << text;
    EXPECT_NE(text.find("  cameraFunctionality=pass,\n  cameraCalibration=pass,\n  imuFunctionality=pass,\n"
                        "  imuCalibration=pass,\n  powerSupplyFunctionality=pass,\n  deviceInUse=false,\n"
                        "  deviceInSetupMode=false,\n  missingUdevRules=false,\n  issues=[]\n)"),
              std::string::npos)
        << text;
}

TEST_F(HealthCheck, FullCheckPassesOnADeviceStartedThroughTheGate) {
    // The gate profile's calibration has no extrinsics; the stereo profile's is complete.
    start("qrnc4-gate", [](json& fw) { fw["calibration"] = profileFirmware("qrnc4-stereo").at("calibration"); });
    const auto metrics = check(all());
    // Warnings are allowed here, and one is expected further down; just the errors have to be
    // absent.
    EXPECT_EQ(errors(metrics), 0u) << metrics.toString();
    EXPECT_GT(metrics.bandwidthMbps, 0.0f);
    for (auto result : {metrics.cameraFunctionality, metrics.cameraCalibration, metrics.imuFunctionality,
                        metrics.imuCalibration, metrics.powerSupplyFunctionality})
        EXPECT_EQ(result, Result::PASS) << metrics.toString();
    // This device has no IR drivers: the load ran on the cameras alone.
    EXPECT_EQ(messages(metrics, Stage::POWER_SUPPLY, HealthCheckIssueType::WARNING),
              std::vector<std::string>{"No IR drivers detected; power supply check ran without IR load."});
    // The serialised issue must contain type, stage and the quoted message in exactly this form,
    // so a change of the format has to be made here as well.
    EXPECT_NE(tavk::serializeIssues(metrics.issues).find(
                  "{type=warning, stage=powerSupply, message=\"No IR drivers detected; power supply check ran without IR "
                  "load.\"}"),
              std::string::npos);
}

TEST_F(HealthCheck, NothingRequestedStillConnectsAndChecksAvailability) {
    start("qrnc2-poe");
    const auto metrics = check(none());
    EXPECT_TRUE(metrics.issues.empty()) << metrics.toString();
    for (auto result : {metrics.cameraFunctionality, metrics.cameraCalibration, metrics.imuFunctionality,
                        metrics.imuCalibration, metrics.powerSupplyFunctionality})
        EXPECT_EQ(result, Result::NOT_RUN);
    EXPECT_FALSE(metrics.deviceInUse || metrics.deviceInSetupMode || metrics.missingUdevRules);
    // A timeout of 0 means that the call must already have been recorded: the check has returned,
    // so it asked before it did.
    EXPECT_TRUE(firmware().waitForCall("isPipelineRunning", 0));
}

// ---- Connection, availability, calibration ----

TEST_F(HealthCheck, ADeviceAlreadyRunningAPipelineIsInUseAndNothingElseRuns) {
    start("qrnc2-poe");
    // The switch makes the device say that a pipeline is running although none was started, which
    // is enough for the check to treat it as in use.
    firmware().setSetting("pipelineRunning", true);
    auto config = all();
    const auto metrics = check(config);
    EXPECT_TRUE(metrics.deviceInUse);
    // Five results fail but there is one issue. The cause is reported once, and the requested
    // checks that could not run add nothing of their own.
    ASSERT_EQ(metrics.issues.size(), 1u) << metrics.toString();
    EXPECT_EQ(metrics.issues[0].stage, Stage::DEVICE_AVAILABILITY);
    EXPECT_EQ(metrics.issues[0].message, "Pipeline is already running on the device.");
    for (auto result : {metrics.cameraFunctionality, metrics.cameraCalibration, metrics.imuFunctionality,
                        metrics.imuCalibration, metrics.powerSupplyFunctionality})
        EXPECT_EQ(result, Result::FAIL);
    EXPECT_EQ(metrics.bandwidthMbps, 0.0f);
    // Neither call was made, so the check left the device alone once it knew that somebody else
    // was using it.
    EXPECT_TRUE(firmware().calls("getCalibration").empty());
    EXPECT_TRUE(firmware().calls("setPipelineSchema").empty());
}

TEST_F(HealthCheck, ADeviceFoundInGateSetupModeIsReportedSo) {
    // The state overrides the one in the profile, while the empty edit leaves the firmware
    // unchanged.
    start("qrnc4-gate", {}, ZIP_RAIL_GATE_SETUP);
    const auto metrics = check(none());
    EXPECT_TRUE(metrics.deviceInSetupMode) << metrics.toString();
    EXPECT_FALSE(metrics.deviceInUse);
}

TEST_F(HealthCheck, AnUnreadableCalibrationFailsBothCalibrationChecksWithOneTextEach) {
    start("qrnc2-poe");
    tavk::emulator::CallFault refuse;
    // The refusal text travels back to the host, where it becomes the last part of the expected
    // message below.
    refuse.refuse = true;
    refuse.refuseText = "EEPROM is blank";
    firmware().setFault("getCalibration", refuse);
    auto config = none();
    config.cameraCalibration = config.imuCalibration = true;
    const auto metrics = check(config);
    EXPECT_EQ(metrics.cameraCalibration, Result::FAIL);
    EXPECT_EQ(metrics.imuCalibration, Result::FAIL);
    const std::string text =
        "No readable user calibration. User calibration error: RPC 'getCalibration' failed: EEPROM is blank";
    EXPECT_EQ(messages(metrics, Stage::CAMERA_CALIBRATION), std::vector<std::string>{text}) << metrics.toString();
    EXPECT_EQ(messages(metrics, Stage::IMU_CALIBRATION), std::vector<std::string>{text});
    // One issue per requested check and no more: the failed read is not reported a third time as a
    // problem of its own.
    EXPECT_EQ(metrics.issues.size(), 2u);
}

TEST_F(HealthCheck, ADeviceWithoutAnImuIsReportedOncePerImuCheckAndGetsNoImuNode) {
    start("qrnc2-poe", [](json& fw) { fw["imu"] = ""; });
    auto config = none();
    config.imuFunctionality = config.imuCalibration = true;
    const auto metrics = check(config);
    EXPECT_EQ(metrics.imuFunctionality, Result::FAIL);
    EXPECT_EQ(metrics.imuCalibration, Result::FAIL);
    EXPECT_EQ(messages(metrics, Stage::IMU_FUNCTIONALITY), std::vector<std::string>{"No connected IMU detected."});
    EXPECT_EQ(messages(metrics, Stage::IMU_CALIBRATION), std::vector<std::string>{"No connected IMU detected."});
    // The node names come from the pipeline the device received. With no sensor to read from, none
    // may be built for it.
    EXPECT_FALSE(has(nodeNames(), "IMU"));
}

TEST_F(HealthCheck, OneCameraWithoutStereoPairsPassesTheCameraCalibration) {
    start("qrnc2-poe", [](json& fw) {
        // The calibration still describes the cameras that the next line removes. The check must
        // go by the cameras that are connected, or it would look for stereo pairs that cannot
        // exist here.
        withStereoCalibration(fw);
        fw["cameras"] = json::array({fw["cameras"][0]});
    });
    auto config = none();
    config.cameraCalibration = true;
    const auto metrics = check(config);
    EXPECT_EQ(metrics.cameraCalibration, Result::PASS) << metrics.toString();
    EXPECT_TRUE(metrics.issues.empty());
}

// ---- Diagnostic pipeline ----

TEST_F(HealthCheck, AFirstCameraThatNeverStreamsFailsCamerasAndPowerWithoutIrLoad) {
    start("qrnc2-poe");
    // The silent camera uses up the whole wait for a frame, so it is cut to 3 s. This has to come
    // after SetUp, which sets the normal waits, and before the check starts.
    shortWaits();
    firmware().setSetting("silentCameraSockets", json::array({0}));
    auto config = none();
    config.cameraFunctionality = config.powerSupply = true;
    const auto metrics = check(config);
    EXPECT_EQ(metrics.cameraFunctionality, Result::FAIL);
    EXPECT_EQ(metrics.powerSupplyFunctionality, Result::FAIL);
    EXPECT_EQ(messages(metrics, Stage::CAMERA_FUNCTIONALITY),
              std::vector<std::string>{"Camera socket 0 did not stream a frame."})
        << metrics.toString();
    // The load is applied to streaming cameras, so a camera that does not stream fails the power
    // check before any load, with its own message.
    EXPECT_EQ(messages(metrics, Stage::POWER_SUPPLY),
              std::vector<std::string>{"Camera socket 0 did not stream before power supply load."});
    // Both histories are null and not merely zero: the drivers were never addressed, neither to
    // switch on nor to switch off.
    EXPECT_TRUE(setting("irLaserDotProjectorHistory").is_null());
    EXPECT_TRUE(setting("irFloodLightHistory").is_null());
}

TEST_F(HealthCheck, AToFSocketIsCheckedOnItsDepthAndTheOthersOnCameras) {
    start("qrnc4-tof");
    auto config = none();
    config.cameraFunctionality = true;
    const auto metrics = check(config);
    EXPECT_EQ(metrics.cameraFunctionality, Result::PASS) << metrics.toString();
    const auto names = nodeNames();
    // The pipeline on the device has a ToF node for the depth sensor and camera nodes for other
    // sockets. No IMU node is present because that check was not requested.
    EXPECT_TRUE(has(names, "ToF")) << json(names).dump();
    EXPECT_TRUE(has(names, "Camera"));
    EXPECT_FALSE(has(names, "IMU"));
}

TEST_F(HealthCheck, AnImuWithEmptyPacketsFailsItsCheck) {
    start("qrnc2-poe");
    // Packets arrive but carry no readings. The check has to look inside them, since counting
    // arrivals alone would let this device pass.
    firmware().setSetting("imuEmptyPackets", true);
    auto config = none();
    config.imuFunctionality = true;
    const auto metrics = check(config);
    EXPECT_EQ(metrics.imuFunctionality, Result::FAIL);
    EXPECT_EQ(messages(metrics, Stage::IMU_FUNCTIONALITY), std::vector<std::string>{"IMU did not stream packets."});
    EXPECT_TRUE(has(nodeNames(), "IMU"));
}

TEST_F(HealthCheck, OneRefusingIrDriverIsAWarningAndTheLoadStillPasses) {
    start("qrnc2-poe");
    // One of the two drivers refuses every intensity, which leaves the other to carry the load.
    firmware().setSetting("irRefusals", json{{"floodLight", "all"}});
    auto config = none();
    config.powerSupply = true;
    const auto metrics = check(config);
    EXPECT_EQ(metrics.powerSupplyFunctionality, Result::PASS) << metrics.toString();
    EXPECT_EQ(messages(metrics, Stage::POWER_SUPPLY, HealthCheckIssueType::WARNING),
              std::vector<std::string>{"Only one IR driver accepted maximum intensity."});
    EXPECT_EQ(errors(metrics), 0u);
    // The driver that did accept has to be off at the end, whatever the other one answered.
    EXPECT_EQ(lastIntensity(setting("irLaserDotProjectorHistory")), 0.0f);
}

TEST_F(HealthCheck, ZeroOrNegativeLoadDurationsStillLookAtTheDevice) {
    start("qrnc2-poe");
    // Both runs use the same emulated device, so the second also shows that the first released it:
    // a pipeline left running would be reported as a device in use.
    for (auto duration : {0ms, -50ms}) {
        auto config = none();
        config.powerSupply = true;
        config.powerSupplyLoadDuration = duration;
        const auto metrics = check(config);
        EXPECT_EQ(metrics.powerSupplyFunctionality, Result::PASS) << metrics.toString();
    }
}

TEST_F(HealthCheck, ADeviceCrashingUnderTheLoadFailsThePowerSupply) {
    // The gate profile has no IR driver, so one is added. Without it no intensity would ever be
    // set and the crash below would not be triggered.
    start("qrnc4-gate", [](json& fw) { fw["irDrivers"] = json::array({json::array({"LM3644", 2, 0x63})}); });
    // The load climbs in steps of a tenth, so the device survives the earlier ones and crashes
    // when full intensity is reached.
    firmware().setSetting("crashAtIrIntensity", 1.0);
    auto config = none();
    config.powerSupply = true;
    config.powerSupplyLoadDuration = 20s;  // left early once the crash is seen
    const auto metrics = check(config);
    EXPECT_EQ(metrics.powerSupplyFunctionality, Result::FAIL);
    EXPECT_TRUE(has(messages(metrics, Stage::POWER_SUPPLY), "Device crashed during power supply load."))
        << metrics.toString();
}

TEST_F(HealthCheck, ADeviceThatStaysDownAfterTheLoadReportsTheClosedConnection) {
    start("qrnc2-poe");
    emulated->setRebootMs(120000);  // no reboot within the test
    // The session's search for the device gives up after this long rather than 10 s (read once
    // per process: where an earlier case of the process read it, the default holds).
    setenv("TARVIK_RECONNECT_TIMEOUT", "1000", 1);
    firmware().setSetting("crashAtIrIntensity", 1.0);
    auto config = none();
    config.powerSupply = true;
    // The reboot takes 120 s and the load at most 30 s, so the device cannot return while the
    // check is still running.
    config.powerSupplyLoadDuration = 30s;
    const auto metrics = check(config);
    EXPECT_EQ(metrics.powerSupplyFunctionality, Result::FAIL);
    EXPECT_TRUE(has(messages(metrics, Stage::POWER_SUPPLY), "Device connection closed during power supply load."))
        << metrics.toString();
}

// ---- Bandwidth ----

TEST_F(HealthCheck, ALinkLimitedTo100MbitsReadsNear100) {
    start("qrnc2-poe");
    shortWaits();
    // 12500000 bytes per second times 8 are 100 Mbit/s, the figure the measurement should come
    // close to.
    firmware().setSetting("linkRateLimit", 12500000);  // bytes per second
    auto config = none();
    config.bandwidth = true;
    const auto metrics = check(config);
    // The range is wider below than above: overhead and a busy machine lower the reading, while
    // little can raise it over the limit of the link.
    EXPECT_GT(metrics.bandwidthMbps, 70.0f) << metrics.toString();
    EXPECT_LT(metrics.bandwidthMbps, 110.0f);
    EXPECT_TRUE(messages(metrics, Stage::BANDWIDTH).empty());
}

TEST_F(HealthCheck, NothingArrivingGivesZeroAndTheTimeOutIssue) {
    start("qrnc2-poe");
    shortWaits();
    // At this rate about 3000 bytes pass in the 3 s of the shortened wait.
    firmware().setSetting("linkRateLimit", 1000);  // not one frame within the wait
    auto config = none();
    config.bandwidth = true;
    const auto metrics = check(config);
    // The bandwidth stays at zero and the reason is given as an issue, so a reader can tell a
    // failed measurement from one that was not requested.
    EXPECT_EQ(metrics.bandwidthMbps, 0.0f);
    EXPECT_EQ(messages(metrics, Stage::BANDWIDTH),
              std::vector<std::string>{"Timed out waiting for bandwidth benchmark report."});
}

// ---- Stop requests and the IR guard ----

TEST_F(HealthCheck, AStopCallbackTrueFromTheStartLeavesEveryResultNotRun) {
    start("qrnc2-poe");
    const auto metrics = check(all(), [] { return true; });
    // A check that was stopped is reported as not run. FAIL would blame the device for something
    // the caller asked for.
    for (auto result : {metrics.cameraFunctionality, metrics.cameraCalibration, metrics.imuFunctionality,
                        metrics.imuCalibration, metrics.powerSupplyFunctionality})
        EXPECT_EQ(result, Result::NOT_RUN);
    EXPECT_TRUE(metrics.issues.empty()) << metrics.toString();
    EXPECT_TRUE(firmware().calls("getCalibration").empty());
}

TEST_F(HealthCheck, AStopDuringAFrameWaitReturnsPromptlyWithThePipelineStopped) {
    using Clock = std::chrono::steady_clock;
    start("qrnc2-poe");
    firmware().setSetting("silentCameraSockets", json::array({0}));
    // The wait of 60 s is far longer than the bounds checked below, so a prompt return can come
    // just from the stop and not from a wait that ran out.
    tavk::healthcheck::setWaits({60s, 10s});
    std::atomic<bool> stop{false};
    Clock::time_point waitingFrom{}, stoppedAt{};
    std::thread requester([&] {
        // Once the diagnostic pipeline runs, the check sits in its wait for socket 0's frame.
        if (firmware().waitForCall("startPipeline", 30000)) {
            // Written by this thread and read by the test after the join, so it needs no lock. If
            // the pipeline does not start within 30 s it keeps its initial value, which the
            // assertion below detects, and the stop is still set so that the check can end.
            waitingFrom = Clock::now();
            std::this_thread::sleep_for(1s);
        }
        stoppedAt = Clock::now();
        stop = true;
    });
    std::mutex pollMutex;
    std::vector<Clock::time_point> polls;  // answered "go on"
    std::optional<Clock::time_point> stopSeen;
    const auto stopCallback = [&] {
        // The flag is read before the clock. Since the requester notes its time before it sets the
        // flag, a poll that sees the stop cannot carry an earlier time than the request.
        const bool asked = stop.load();
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(pollMutex);
        if (!asked) polls.push_back(now);
        if (asked && !stopSeen) stopSeen = now;
        return asked;
    };
    auto config = none();
    config.cameraFunctionality = config.powerSupply = true;
    const auto metrics = check(config, stopCallback);
    const auto returned = Clock::now();
    // Joined before the first assertion that can leave the test, because destroying a thread that
    // is still joinable ends the process. It also makes the requester's times ready to read.
    requester.join();
    EXPECT_EQ(metrics.cameraFunctionality, Result::NOT_RUN) << metrics.toString();
    EXPECT_EQ(metrics.powerSupplyFunctionality, Result::NOT_RUN);

    // The check waited for the stop, polling the callback through the frame wait (skipping its
    // first 300 ms, which may still be setting up) about every 100 ms: a median gap of at most
    // 200 ms allows for late wake-ups on a loaded machine but not for slices of 250 ms or more.
    ASSERT_NE(waitingFrom, Clock::time_point{}) << "the diagnostic pipeline never started";
    ASSERT_TRUE(stopSeen.has_value());
    EXPECT_GE(returned, stoppedAt);
    std::vector<Clock::duration> gaps;
    // Starts at 1 because each gap needs the poll before it. A gap counts if it begins at least
    // 300 ms into the wait.
    for (std::size_t i = 1; i < polls.size(); ++i)
        if (polls[i - 1] >= waitingFrom + 300ms) gaps.push_back(polls[i] - polls[i - 1]);
    ASSERT_GE(gaps.size(), 3u) << "too few polls during the frame wait";
    // The median ignores a few late wake-ups that would spoil a maximum or an average; the
    // assertion above makes sure that there is an element to read.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_LE(gaps[gaps.size() / 2], 200ms);
    // The stop is seen at the next poll and ends the check, its pipeline and device closed,
    // within about 100 ms (some 15 ms of closing on an idle machine); the bounds leave room for
    // a late wake-up, not for another wait of the check.
    EXPECT_LE(*stopSeen - stoppedAt, 1s);
    EXPECT_LE(returned - stoppedAt, 2s);
    EXPECT_TRUE(devicePipelineStops());
    // The stop came before the load, so the IR driver must not have been addressed at all.
    EXPECT_TRUE(setting("irLaserDotProjectorHistory").is_null());
}

TEST_F(HealthCheck, AStopDuringTheLoadSwitchesTheIrOff) {
    start("qrnc2-poe");
    std::atomic<bool> stop{false};
    std::thread requester([&] {
        // Waits until the flood light is at full intensity, so that the stop falls into the load
        // itself. After 30 s the stop is sent in any case and the check cannot run on.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (lastIntensity(setting("irFloodLightHistory")) == 1.0f) break;
            std::this_thread::sleep_for(10ms);
        }
        stop = true;
    });
    auto config = none();
    config.powerSupply = true;
    // Longer than the requester's 30 s, so the load is still on when the stop arrives.
    config.powerSupplyLoadDuration = 60s;
    const auto metrics = check(config, [&] { return stop.load(); });
    requester.join();
    EXPECT_EQ(metrics.powerSupplyFunctionality, Result::NOT_RUN) << metrics.toString();
    // The last value each driver took has to be zero: leaving the load early must pass through the
    // same switch-off as a full run.
    EXPECT_EQ(lastIntensity(setting("irLaserDotProjectorHistory")), 0.0f);
    EXPECT_EQ(lastIntensity(setting("irFloodLightHistory")), 0.0f);
    EXPECT_TRUE(devicePipelineStops());
}

TEST_F(HealthCheck, ARefusedSwitchOffIsRetriedAndReportedNotPassed) {
    start("qrnc2-poe");
    // This driver accepts the rising steps and refuses just the switch-off, so the load itself
    // succeeds and the failure comes from the end of the run.
    firmware().setSetting("irRefusals", json{{"laserDotProjector", "off"}});
    auto config = none();
    config.powerSupply = true;
    const auto metrics = check(config);
    EXPECT_EQ(metrics.powerSupplyFunctionality, Result::FAIL) << metrics.toString();
    EXPECT_TRUE(has(messages(metrics, Stage::POWER_SUPPLY), "IR laser dot projector refused to switch off."));
    int offRequests = 0;
    // Counts the requests with intensity zero among all calls the device saw. The history cannot
    // show them, as it holds the values a driver took.
    for (const auto& call : firmware().calls("setIrLaserDotProjectorBrightness"))
        offRequests += call.arguments.at(0).get<float>() == 0.0f;
    EXPECT_GE(offRequests, 2);  // asked again, not taken at its first answer
    // The refusal of one driver must not keep the other from being switched off.
    EXPECT_EQ(lastIntensity(setting("irFloodLightHistory")), 0.0f);
}

TEST_F(HealthCheck, AFailureNoStepExpectsStillEndsInAResultRecord) {
    start("qrnc2-poe");
    tavk::emulator::CallFault refuse;
    refuse.refuse = true;
    refuse.refuseText = "features unavailable";
    // The camera list answers, but building a camera node needs the features.
    firmware().setFault("getConnectedCameraFeatures", refuse);
    auto config = none();
    config.cameraFunctionality = true;
    // Declared outside the assertion so that the record is still there afterwards. An exception
    // leaving the check would fail the test here.
    HealthCheckMetrics metrics;
    ASSERT_NO_THROW(metrics = check(config));
    EXPECT_EQ(metrics.cameraFunctionality, Result::FAIL) << metrics.toString();
    // The exact text is left open, but a failed camera check has to give at least one reason under
    // its own stage.
    EXPECT_FALSE(messages(metrics, Stage::CAMERA_FUNCTIONALITY).empty());
}

}  // namespace
