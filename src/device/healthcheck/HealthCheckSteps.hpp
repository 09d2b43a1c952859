#pragma once

#include "utility/InternalApi.hpp"
// The steps of the device health check, shared by its source files and its tests.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/EepromData.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/DeviceInfo.hpp"
#include "tavk/device/HealthCheck.hpp"

namespace tavk {

class Device;
class MessageQueue;

namespace healthcheck {

/// How long the check waits for data; tests shorten them, the defaults are the device's.
struct TAVK_INTERNAL_API Waits {
    std::chrono::milliseconds stream{10000};     // a camera frame, IMU data, the bandwidth window
    std::chrono::milliseconds reconnect{10000};  // the device again before the bandwidth step
};
TAVK_INTERNAL_API Waits waits();
TAVK_INTERNAL_API void setWaits(const Waits& waits);

TAVK_INTERNAL_API void addIssue(HealthCheckMetrics& metrics, HealthCheckIssueType type, HealthCheckIssueStage stage, std::string message);

/// fps of 1 MiB frames in megabits per second, in float as the record keeps it.
TAVK_INTERNAL_API float bandwidthMbpsOf(float fps);

}  // namespace healthcheck

/// Keeps the IR drivers' load switched off on every way out: `disable` runs from the
/// destructor too, and a driver that refused to switch off keeps the guard active so the
/// next `disable` tries again.
struct TAVK_INTERNAL_API IrPowerGuard {
    std::shared_ptr<Device> device;
    bool active = false;
    /// Drivers that may carry an intensity: one that was asked for one and did not refuse
    /// every step (an unanswered call counts as taken).
    bool laserMayBeOn = false;
    bool floodMayBeOn = false;
    /// Where refusals to switch off are reported (optional).
    HealthCheckMetrics* metrics = nullptr;
    /// Whether the last failed `disable` failed only by refusals (no exception).
    bool refusedOnly = false;

    IrPowerGuard(std::shared_ptr<Device> device, HealthCheckMetrics* metrics);
    ~IrPowerGuard();
    IrPowerGuard(const IrPowerGuard&) = delete;
    IrPowerGuard& operator=(const IrPowerGuard&) = delete;

    /// True when both drivers are off (or nothing was switched on).
    bool disable();
};

TAVK_INTERNAL_API HealthCheckMetrics runChecks(const DeviceInfo& info, const HealthCheckConfig& config,
                             const HealthCheckStopCallback& stopRequested, HealthCheckMetrics& metrics);
TAVK_INTERNAL_API bool performDeviceAvailabilityCheck(const std::shared_ptr<Device>& device, const HealthCheckConfig& config,
                                    HealthCheckMetrics& metrics);
TAVK_INTERNAL_API bool verifyCameraCalibrationMetadata(const std::vector<CameraBoardSocket>& cameras, const std::vector<StereoPair>& pairs,
                                     const std::optional<CalibrationHandler>& calibration, HealthCheckMetrics& metrics);
TAVK_INTERNAL_API bool verifyImuCalibrationMetadata(const std::string& imuName, const std::optional<CalibrationHandler>& calibration,
                                  HealthCheckMetrics& metrics);
TAVK_INTERNAL_API bool hasAvailableUserCalibratedStereoPair(const std::vector<CameraBoardSocket>& cameras,
                                          const std::vector<StereoPair>& pairs, const CalibrationHandler& calibration);

TAVK_INTERNAL_API void runDiagnosticPipeline(const std::shared_ptr<Device>& device, const HealthCheckConfig& config,
                           const std::vector<CameraBoardSocket>& cameras, const std::vector<CameraBoardSocket>& tofCameras,
                           const std::string& imuName, HealthCheckMetrics& metrics,
                           const HealthCheckStopCallback& stopRequested);
TAVK_INTERNAL_API void enablePowerSupplyLoad(const std::shared_ptr<Device>& device, HealthCheckMetrics& metrics, IrPowerGuard& guard,
                           const HealthCheckStopCallback& stopRequested);
TAVK_INTERNAL_API bool rampIrIntensity(const std::function<bool(float)>& setIntensity, IrPowerGuard& guard,
                     const HealthCheckStopCallback& stopRequested);
TAVK_INTERNAL_API bool waitForPowerSupplyLoad(const std::shared_ptr<Device>& device, std::chrono::steady_clock::time_point deadline,
                            HealthCheckMetrics& metrics, const HealthCheckStopCallback& stopRequested);
TAVK_INTERNAL_API void measureBandwidth(const std::shared_ptr<Device>& device, HealthCheckMetrics& metrics,
                      const HealthCheckStopCallback& stopRequested);

/// One message of type T from the queue before the deadline, waiting in slices of at most
/// 100 ms with a stop point before each; empty when nothing usable came.
template <class T>
TAVK_INTERNAL_API std::shared_ptr<T> getUntil(const std::shared_ptr<MessageQueue>& queue, std::chrono::steady_clock::time_point deadline,
                            bool& timedOut, const HealthCheckStopCallback& stopRequested);

}  // namespace tavk
