#pragma once

#include "tavk/utility/Export.hpp"
// The device health check's request, result and fixed texts (DeviceBase::performHealthCheck).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/UsbSpeed.hpp"

namespace tavk {

struct DeviceInfo;

/// Outcome of one diagnostic; printed "not run", "pass", "fail".
enum class HealthCheckResult : std::uint8_t {
    NOT_RUN = 0,  ///< not requested, or stopped before it finished
    PASS = 1,     ///< the diagnostic passed
    FAIL = 2      ///< the diagnostic failed (or a prerequisite did)
};
/// Severity of a finding; printed "warning", "error".
enum class HealthCheckIssueType : std::uint8_t {
    WARNING = 0,  ///< worth knowing; the diagnostic may still pass
    ERROR = 1     ///< a failure
};
/// The step of the health check a finding belongs to; printed in camel case
/// ("connection", "deviceAvailability", …, "powerSupply").
enum class HealthCheckIssueStage : std::uint8_t {
    CONNECTION = 0,            ///< finding and connecting to the device
    DEVICE_AVAILABILITY = 1,   ///< the device is in use, in set-up mode or lacks permissions
    USB_GENERATION = 2,        ///< the USB link's generation
    BANDWIDTH = 3,             ///< the link bandwidth measurement
    CAMERA_FUNCTIONALITY = 4,  ///< the cameras deliver frames
    CAMERA_CALIBRATION = 5,    ///< the camera calibration is complete and sound
    IMU_FUNCTIONALITY = 6,     ///< the IMU delivers data
    IMU_CALIBRATION = 7,       ///< the IMU calibration is complete and sound
    POWER_SUPPLY = 8,          ///< the device stays up under camera and IR load
};
/// USB generation of the link, from its speed; printed "USB 1.0" … "USB 3.1", "UNKNOWN".
enum class UsbGeneration : std::uint8_t {
    UNKNOWN = 0,  ///< not known, or not a USB link
    USB_1_0 = 1,  ///< low speed, 1.5 Mbit/s
    USB_1_1 = 2,  ///< full speed, 12 Mbit/s
    USB_2_0 = 3,  ///< high speed, 480 Mbit/s
    USB_3_0 = 4,  ///< super speed, 5 Gbit/s
    USB_3_1 = 5   ///< super speed plus, 10 Gbit/s
};

/// Which diagnostics a health check runs.
struct TAVK_API HealthCheckConfig {
    bool usbGeneration = true;        ///< read the USB link's generation
    bool bandwidth = true;            ///< measure the link bandwidth with a stream of test frames
    bool cameraFunctionality = true;  ///< check that every connected camera delivers frames
    bool cameraCalibration = true;    ///< check the camera calibration against the connected cameras
    bool imuFunctionality = true;     ///< check that the IMU delivers data
    bool imuCalibration = true;       ///< check the IMU calibration
    bool powerSupply = true;          ///< hold cameras and IR illumination on and check the device stays up
    /// How long the camera and IR load is held for the power-supply check.
    std::chrono::milliseconds powerSupplyLoadDuration{3000};
};

/// One finding of a health check.
struct TAVK_API HealthCheckIssue {
    HealthCheckIssueType type = HealthCheckIssueType::ERROR;          ///< severity
    HealthCheckIssueStage stage = HealthCheckIssueStage::CONNECTION;  ///< step it belongs to
    std::string message;                                              ///< what was found
};

/// What a health check found; results move from NOT_RUN to PASS or FAIL as checks finish.
struct TAVK_API HealthCheckMetrics {
    UsbGeneration usbGeneration = UsbGeneration::UNKNOWN;  ///< USB generation of the link
    /// Measured link bandwidth in megabits (10^6 bits) per second; 0 when not measured or failed.
    float bandwidthMbps = 0.0f;
    HealthCheckResult cameraFunctionality = HealthCheckResult::NOT_RUN;       ///< cameras deliver frames
    HealthCheckResult cameraCalibration = HealthCheckResult::NOT_RUN;         ///< camera calibration sound
    HealthCheckResult imuFunctionality = HealthCheckResult::NOT_RUN;          ///< IMU delivers data
    HealthCheckResult imuCalibration = HealthCheckResult::NOT_RUN;            ///< IMU calibration sound
    HealthCheckResult powerSupplyFunctionality = HealthCheckResult::NOT_RUN;  ///< device stays up under load
    bool deviceInUse = false;              ///< the device was found in use by another session
    bool deviceInSetupMode = false;        ///< the device was found in its gate's set-up mode
    bool missingUdevRules = false;         ///< the device could not be opened for lack of permissions
    std::vector<HealthCheckIssue> issues;  ///< every finding, in the order found

    /// "HealthCheckMetrics(\n  usbGeneration=…,\n … \n  issues=[…]\n)"
    std::string toString() const;
};

/// Polled while the check runs; true asks it to stop and return what it has so far.
using HealthCheckStopCallback = std::function<bool()>;

/// The stop signal inside a check; deliberately not a std::exception, so no step's failure
/// handler takes it for a failure.
struct HealthCheckStopRequested {};

/// LOW → USB_1_0, FULL → USB_1_1, HIGH → USB_2_0, SUPER → USB_3_0, SUPER_PLUS → USB_3_1; else UNKNOWN.
TAVK_API UsbGeneration usbSpeedToGeneration(UsbSpeed speed);
/// "USB 1.0", "USB 1.1", "USB 2.0", "USB 3.0", "USB 3.1", else "UNKNOWN".
TAVK_API std::string usbGenerationToString(UsbGeneration generation);
/// "pass", "fail", else "not run".
TAVK_API std::string healthCheckResultToString(HealthCheckResult result);
/// "warning", "error", else "unknown".
TAVK_API std::string healthCheckIssueTypeToString(HealthCheckIssueType type);
/// The stage's name in camel case ("connection", "deviceAvailability", "usbGeneration",
/// "bandwidth", "cameraFunctionality", "cameraCalibration", "imuFunctionality",
/// "imuCalibration", "powerSupply"), else "unknown".
TAVK_API std::string healthCheckIssueStageToString(HealthCheckIssueStage stage);
/// The socket's number in decimal ("0", "-1" for AUTO).
TAVK_API std::string socketToString(CameraBoardSocket socket);
/// Exactly `rows` rows of exactly `cols` finite numbers each.
TAVK_API bool isFiniteMatrix(const std::vector<std::vector<float>>& matrix, std::uint64_t rows, std::uint64_t cols);
/// Marks every requested result failed (used when a prerequisite failed).
TAVK_API void setRequestedChecksFailed(HealthCheckMetrics& metrics, const HealthCheckConfig& config);
/// Throws HealthCheckStopRequested when the callback is set and asks to stop.
TAVK_API void throwIfStopRequested(const HealthCheckStopCallback& stopRequested);
/// "[{type=error, stage=connection, message=\"…\"},\n{…}]"
TAVK_API std::string serializeIssues(const std::vector<HealthCheckIssue>& issues);

/// The health check itself; run through DeviceBase::performHealthCheck.
class TAVK_API DeviceHealthCheck {
    friend class DeviceBase;
    static HealthCheckMetrics run(const DeviceInfo& info, const HealthCheckConfig& config,
                                  const HealthCheckStopCallback& stopRequested);
};

}  // namespace tavk
