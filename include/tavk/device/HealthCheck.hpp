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

enum class HealthCheckResult : std::uint8_t { NOT_RUN = 0, PASS = 1, FAIL = 2 };
enum class HealthCheckIssueType : std::uint8_t { WARNING = 0, ERROR = 1 };
enum class HealthCheckIssueStage : std::uint8_t {
    CONNECTION = 0,
    DEVICE_AVAILABILITY = 1,
    USB_GENERATION = 2,
    BANDWIDTH = 3,
    CAMERA_FUNCTIONALITY = 4,
    CAMERA_CALIBRATION = 5,
    IMU_FUNCTIONALITY = 6,
    IMU_CALIBRATION = 7,
    POWER_SUPPLY = 8,
};
enum class UsbGeneration : std::uint8_t { UNKNOWN = 0, USB_1_0 = 1, USB_1_1 = 2, USB_2_0 = 3, USB_3_0 = 4, USB_3_1 = 5 };

/// Which diagnostics a health check runs.
struct TAVK_API HealthCheckConfig {
    bool usbGeneration = true;
    bool bandwidth = true;
    bool cameraFunctionality = true;
    bool cameraCalibration = true;
    bool imuFunctionality = true;
    bool imuCalibration = true;
    bool powerSupply = true;
    /// How long the camera and IR load is held for the power-supply check.
    std::chrono::milliseconds powerSupplyLoadDuration{3000};
};

struct TAVK_API HealthCheckIssue {
    HealthCheckIssueType type = HealthCheckIssueType::ERROR;
    HealthCheckIssueStage stage = HealthCheckIssueStage::CONNECTION;
    std::string message;
};

/// What a health check found; results move from NOT_RUN to PASS or FAIL as checks finish.
struct TAVK_API HealthCheckMetrics {
    UsbGeneration usbGeneration = UsbGeneration::UNKNOWN;
    float bandwidthMbps = 0.0f;
    HealthCheckResult cameraFunctionality = HealthCheckResult::NOT_RUN;
    HealthCheckResult cameraCalibration = HealthCheckResult::NOT_RUN;
    HealthCheckResult imuFunctionality = HealthCheckResult::NOT_RUN;
    HealthCheckResult imuCalibration = HealthCheckResult::NOT_RUN;
    HealthCheckResult powerSupplyFunctionality = HealthCheckResult::NOT_RUN;
    bool deviceInUse = false;
    bool deviceInSetupMode = false;
    bool missingUdevRules = false;
    std::vector<HealthCheckIssue> issues;

    /// "HealthCheckMetrics(\n  usbGeneration=…,\n … \n  issues=[…]\n)"
    std::string toString() const;
};

/// Polled while the check runs; true asks it to stop and return what it has so far.
using HealthCheckStopCallback = std::function<bool()>;

/// The stop signal inside a check; deliberately not a std::exception, so no step's failure
/// handler takes it for a failure.
struct HealthCheckStopRequested {};

TAVK_API UsbGeneration usbSpeedToGeneration(UsbSpeed speed);
TAVK_API std::string usbGenerationToString(UsbGeneration generation);
TAVK_API std::string healthCheckResultToString(HealthCheckResult result);
TAVK_API std::string healthCheckIssueTypeToString(HealthCheckIssueType type);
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

class TAVK_API DeviceHealthCheck {
    friend class DeviceBase;
    static HealthCheckMetrics run(const DeviceInfo& info, const HealthCheckConfig& config,
                                  const HealthCheckStopCallback& stopRequested);
};

}  // namespace tavk
