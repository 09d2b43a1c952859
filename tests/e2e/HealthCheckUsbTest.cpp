// The health check over the fake USB bus: a device held by another process and a USB link of
// unknown speed. The bus must be in place before the library starts, so each case runs in a
// process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "link/UsbFixture.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

namespace {

using tavk::HealthCheckConfig;
using tavk::HealthCheckIssueStage;
using tavk::HealthCheckResult;

// Must come first in each child, before the bus and any library object exist. The last argument of
// 1 overwrites values inherited from the caller's environment.
void quiet() {
    setenv("TARVIK_TELEMETRY", "0", 1);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 1);
    setenv("TARVIK_DISABLE_FEEDBACK", "1", 1);
}

// Hands `ok` back so that callers can fold results with `&=`, which does not short-circuit: after
// one failure the later checks still run and print. A gtest expectation would not do here, as the
// parent sees only the child's exit code and stderr.
bool check(bool ok, const char* what, const tavk::HealthCheckMetrics& metrics) {
    if (!ok) std::fprintf(stderr, "failed: %s\n%s\n", what, metrics.toString().c_str());
    return ok;
}

// Turns the result into the exit code the parent expects, 0 for success. `_Exit` runs no
// destructors or exit handlers, so the fake bus and the emulated device are never torn down; it
// need not flush stdio either, hence the explicit flush.
[[noreturn]] void leave(bool ok) {
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
}

// The four FAIL results rely on the config's defaults, since only bandwidth and IMU calibration
// are switched off here. IMU calibration must stay NOT_RUN: a failed connection marks just what
// was asked for.
TEST(HealthCheckUsb, ADeviceInUseByAnotherProcessFailsEveryRequestedCheck) {
    // This style runs the binary again for the child instead of continuing from a bare fork.
    // Googletest restores its flags after each test, so each case sets it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches any stderr, so exit code 0 alone decides.
    EXPECT_EXIT(
        {
            quiet();
            setenv("TARVIK_CONNECT_TIMEOUT", "200", 1);
            auto& fake = usbtest::bus();
            tavk::emulator::EmulatedDevice device;
            fake.addPipeDevice("41.1", 0x03E7, 0xF63B, device, "A", tavk::emulator::UsbFaults{ziprail::USB_ERROR_BUSY});
            HealthCheckConfig config;
            config.bandwidth = false;
            config.imuCalibration = false;
            const auto metrics = tavk::DeviceBase::performHealthCheck(
                tavk::DeviceInfo("41.1", "", ZIP_RAIL_BOOTED, ZIP_RAIL_USB_VSC, ZIP_RAIL_MYRIAD_X, ZIP_RAIL_SUCCESS),
                config);
            bool ok = check(metrics.deviceInUse, "in use", metrics);
            ok &= check(metrics.issues.size() == 1 && metrics.issues[0].stage == HealthCheckIssueStage::CONNECTION &&
                            metrics.issues[0].message.find("ZIP_RAIL_DEVICE_ALREADY_IN_USE") != std::string::npos,
                        "one connection issue naming the status", metrics);
            ok &= check(metrics.cameraFunctionality == HealthCheckResult::FAIL &&
                            metrics.cameraCalibration == HealthCheckResult::FAIL &&
                            metrics.imuFunctionality == HealthCheckResult::FAIL &&
                            metrics.powerSupplyFunctionality == HealthCheckResult::FAIL,
                        "requested checks failed", metrics);
            ok &= check(metrics.imuCalibration == HealthCheckResult::NOT_RUN, "unrequested check left alone", metrics);
            ok &= check(!metrics.missingUdevRules, "no permission problem", metrics);
            leave(ok);
        },
        testing::ExitedWithCode(0), "");
}

// Every check but the USB generation is off, so the single issue can only come from that one.
TEST(HealthCheckUsb, AnUnknownUsbSpeedIsAWarning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // `size() == 1` stands first in the condition to guard `issues[0]` when the list is empty.
    EXPECT_EXIT(
        {
            quiet();
            auto& fake = usbtest::bus();
            tavk::emulator::DeviceOptions options;
            options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");  // "usbSpeed": 0
            tavk::emulator::EmulatedDevice device(options);
            fake.addPipeDevice("42.1", 0x03E7, 0xF63B, device, options.profile.deviceId);
            HealthCheckConfig config;
            config.bandwidth = config.cameraFunctionality = config.cameraCalibration = false;
            config.imuFunctionality = config.imuCalibration = config.powerSupply = false;
            config.usbGeneration = true;
            const auto metrics = tavk::DeviceBase::performHealthCheck(
                tavk::DeviceInfo("42.1", options.profile.deviceId, ZIP_RAIL_BOOTED, ZIP_RAIL_USB_VSC, ZIP_RAIL_MYRIAD_X,
                                 ZIP_RAIL_SUCCESS),
                config);
            bool ok = check(metrics.usbGeneration == tavk::UsbGeneration::UNKNOWN, "unknown generation", metrics);
            ok &= check(metrics.issues.size() == 1 && metrics.issues[0].stage == HealthCheckIssueStage::USB_GENERATION &&
                            metrics.issues[0].type == tavk::HealthCheckIssueType::WARNING &&
                            metrics.issues[0].message == "Connected USB generation is unknown.",
                        "the warning", metrics);
            leave(ok);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
