// The order of the health check: connection and availability, USB generation, calibration,
// cameras, IMU, then the diagnostic pipeline and the bandwidth measurement.
#include <cstring>
#include <mutex>
#include <thread>

#include "device/healthcheck/HealthCheckSteps.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

using Clock = std::chrono::steady_clock;
using Stage = HealthCheckIssueStage;
using Type = HealthCheckIssueType;
using Result = HealthCheckResult;

namespace healthcheck {

namespace {
// Runs the requested checks against one device and gathers their results and issues in a single
// metrics object. The run connects, makes sure the device is free, then goes from passive queries
// to the diagnostic pipeline and finally to a new connection for the bandwidth. Steps handle the
// failures they expect and let the run go on, while other exceptions reach the outer entry point,
// which files them under the stage noted last. Between steps the stop callback is polled. The wait
// times are shared by the whole process and guarded by this mutex.
std::mutex waitsMutex;
Waits currentWaits;
}  // namespace

// Returns a copy made under the lock, so a caller keeps a consistent set of times even if another
// thread replaces them meanwhile.
Waits waits() {
    std::lock_guard<std::mutex> lock(waitsMutex);
    return currentWaits;
}

// Replaces all the times at once. Waits whose deadline has already been computed keep it, and
// later ones use the new values.
void setWaits(const Waits& w) {
    std::lock_guard<std::mutex> lock(waitsMutex);
    currentWaits = w;
}

// Issues are only appended, so their order is the order in which the problems were found. Adding
// one does not change any result; the caller sets that itself.
void addIssue(HealthCheckMetrics& metrics, HealthCheckIssueType type, HealthCheckIssueStage stage, std::string message) {
    metrics.issues.push_back({type, stage, std::move(message)});
}

}  // namespace healthcheck

using healthcheck::addIssue;

namespace {

// The stage the running check is in, named in the issue of a failure no step expected.
thread_local Stage currentStage = Stage::CONNECTION;

// Used to recognise a cause by its name inside an exception's text when the connection fails.
bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The device as a search finds it now, before a connection turns it into a booted device: a
// vague description (any state) is looked up once, as the session itself would.
DeviceInfo asFound(const DeviceInfo& info) {
    if (info.state != ZIP_RAIL_ANY_STATE) return info;
    deviceDesc_t found;
    std::memset(&found, 0, sizeof found);
    if (ZiprailConnection::findFirstSuitableDevice(info, found) == ZIP_RAIL_SUCCESS) return DeviceInfo(found);
    return info;
}

// The flags are only ever raised. This runs once on the device as found and again on the connected
// one, and a state seen the first time must survive the second call, when the device may report
// something else.
void setConnectionFlags(HealthCheckMetrics& metrics, const DeviceInfo& info) {
    metrics.deviceInUse = metrics.deviceInUse || info.status == ZIP_RAIL_DEVICE_ALREADY_IN_USE;
    metrics.deviceInSetupMode = metrics.deviceInSetupMode || info.state == ZIP_RAIL_GATE_SETUP;
    metrics.missingUdevRules = metrics.missingUdevRules || info.status == ZIP_RAIL_INSUFFICIENT_PERMISSIONS;
}

// After a failure no step handled: what was requested and did not finish failed.
void failUnfinished(HealthCheckMetrics& metrics, const HealthCheckConfig& config) {
    // Results already decided are kept, unlike in setRequestedChecksFailed, because this can run
    // after some checks have passed.
    auto fail = [](bool requested, Result& result) {
        if (requested && result == Result::NOT_RUN) result = Result::FAIL;
    };
    fail(config.cameraFunctionality, metrics.cameraFunctionality);
    fail(config.cameraCalibration, metrics.cameraCalibration);
    fail(config.imuFunctionality, metrics.imuFunctionality);
    fail(config.imuCalibration, metrics.imuCalibration);
    fail(config.powerSupply, metrics.powerSupplyFunctionality);
}

// Tries to open the device again until the reconnect wait is over, pausing 100 ms after each
// failed attempt. On giving up it records a bandwidth of 0 with an issue itself, so the caller
// only has to test for null.
std::shared_ptr<Device> reconnect(const DeviceInfo& info, HealthCheckMetrics& metrics,
                                  const HealthCheckStopCallback& stopRequested) {
    std::string lastError;
    const auto deadline = Clock::now() + healthcheck::waits().reconnect;
    while (Clock::now() < deadline) {
        // This stands outside the try block so that the handler for failed connections cannot
        // swallow a stop request.
        throwIfStopRequested(stopRequested);
        try {
            return std::make_shared<Device>(info);
        } catch (const std::exception& e) {
            // Each failure replaces the one before, so the issue carries the reason of the last
            // attempt only.
            lastError = e.what();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    metrics.bandwidthMbps = 0.0f;
    addIssue(metrics, Type::ERROR, Stage::BANDWIDTH, lastError);
    return nullptr;
}

}  // namespace

// Returns true only if the device answers and runs no pipeline. In both other cases an issue is
// added first and the requested checks are failed afterwards, so that the warning logged there can
// include the reason.
bool performDeviceAvailabilityCheck(const std::shared_ptr<Device>& device, const HealthCheckConfig& config,
                                    HealthCheckMetrics& metrics) {
    try {
        if (!device->isPipelineRunning()) return true;
        metrics.deviceInUse = true;
        addIssue(metrics, Type::ERROR, Stage::DEVICE_AVAILABILITY, "Pipeline is already running on the device.");
    } catch (const std::exception& e) {
        addIssue(metrics, Type::ERROR, Stage::DEVICE_AVAILABILITY, e.what());
    }
    setRequestedChecksFailed(metrics, config);
    return false;
}

namespace {

bool stereoPairPasses(const StereoPair& pair, const std::vector<CameraBoardSocket>& cameras,
                      const CalibrationHandler& calibration) {
    auto listed = [&](CameraBoardSocket socket) {
        for (const auto camera : cameras)
            if (camera == socket) return true;
        return false;
    };
    // Both cameras of the pair must be connected, since calibration data alone does not make the
    // pair usable.
    if (!listed(pair.left) || !listed(pair.right)) return false;
    try {
        return isFiniteMatrix(calibration.getCameraExtrinsics(pair.left, pair.right, false), 4, 4);
    } catch (const std::exception&) {
        // An exception only rules out this pair, so the search can go on to the next one.
        return false;
    }
}

}  // namespace

// One passing pair is enough, and the search ends there. An empty list gives false, which is why
// the caller tests for that case first.
bool hasAvailableUserCalibratedStereoPair(const std::vector<CameraBoardSocket>& cameras,
                                          const std::vector<StereoPair>& pairs, const CalibrationHandler& calibration) {
    for (const auto& pair : pairs)
        if (stereoPairPasses(pair, cameras, calibration)) return true;
    return false;
}

// Stops at the first problem, so at most one issue is added per call. The caller turns the
// returned bool into PASS or FAIL.
bool verifyCameraCalibrationMetadata(const std::vector<CameraBoardSocket>& cameras, const std::vector<StereoPair>& pairs,
                                     const std::optional<CalibrationHandler>& calibration, HealthCheckMetrics& metrics) {
    auto fail = [&](std::string text) {
        addIssue(metrics, Type::ERROR, Stage::CAMERA_CALIBRATION, std::move(text));
        return false;
    };
    // Without this test an empty camera list would skip the loop below, and with no stereo pairs
    // either the check would pass without having looked at anything.
    if (cameras.empty()) return fail("No connected cameras detected.");
    if (!calibration) return fail("No readable calibration containing camera parameters.");
    try {
        const CalibrationHandler handler(calibration->getEepromData(), true);
        for (const auto socket : cameras) {
            // Presence is tested before the intrinsics are read, so that a socket without
            // calibration gets its own message.
            if (!handler.hasCameraCalibration(socket))
                return fail("Missing calibration for camera socket " + socketToString(socket) + ".");
            if (!isFiniteMatrix(std::get<0>(handler.getDefaultIntrinsics(socket)), 3, 3))
                return fail("Invalid intrinsics for camera socket " + socketToString(socket) + ".");
        }
        // A device that reports no stereo pairs is not required to have a calibrated one.
        if (!pairs.empty() && !hasAvailableUserCalibratedStereoPair(cameras, pairs, handler))
            return fail("No calibrated stereo pair is available.");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return true;
}

// Works like the camera version: the first problem adds one issue and returns false. Both the
// accelerometer and the gyroscope need a finite 3x4 matrix.
bool verifyImuCalibrationMetadata(const std::string& imuName, const std::optional<CalibrationHandler>& calibration,
                                  HealthCheckMetrics& metrics) {
    auto fail = [&](std::string text) {
        addIssue(metrics, Type::ERROR, Stage::IMU_CALIBRATION, std::move(text));
        return false;
    };
    if (imuName.empty()) return fail("No connected IMU detected.");
    if (!calibration) return fail("No readable calibration containing IMU parameters.");
    try {
        const auto imu = calibration->getImuParameters();
        if (!isFiniteMatrix(imu.accelerometer, 3, 4)) return fail("Invalid accelerometer calibration matrix.");
        if (!isFiniteMatrix(imu.gyroscope, 3, 4)) return fail("Invalid gyroscope calibration matrix.");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return true;
}

// The metrics are also passed by reference so that results and issues recorded so far remain with
// the caller if a step throws.
HealthCheckMetrics runChecks(const DeviceInfo& info, const HealthCheckConfig& config,
                             const HealthCheckStopCallback& stopRequested, HealthCheckMetrics& metrics) {
    logger::info("Health check: Connecting to device and checking availability");
    currentStage = Stage::CONNECTION;
    // In use and set-up mode are states of the device as found: once connected it is booted.
    const DeviceInfo found = asFound(info);
    // The flags are set before connecting, so they are present even when the connection below
    // fails.
    setConnectionFlags(metrics, found);
    std::shared_ptr<Device> device;
    try {
        device = std::make_shared<Device>(found);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        // The device description may not have shown the cause, so the exception's text is searched
        // for it too. The flags are combined with "or" to keep what the description already
        // revealed.
        metrics.deviceInUse = metrics.deviceInUse || contains(text, "ZIP_RAIL_DEVICE_ALREADY_IN_USE") ||
                              contains(text, "Device is already used");
        metrics.missingUdevRules = metrics.missingUdevRules || contains(text, "ZIP_RAIL_INSUFFICIENT_PERMISSIONS");
        addIssue(metrics, Type::ERROR, Stage::CONNECTION, text);
        // Without a device none of the later checks can run, so all the requested ones get their
        // failed value and the run ends here.
        setRequestedChecksFailed(metrics, config);
        return metrics;
    }
    setConnectionFlags(metrics, device->getDeviceInfo());
    currentStage = Stage::DEVICE_AVAILABILITY;
    if (!performDeviceAvailabilityCheck(device, config, metrics)) return metrics;
    throwIfStopRequested(stopRequested);

    if (config.usbGeneration) {
        logger::info("Health check: Checking USB generation");
        currentStage = Stage::USB_GENERATION;
        const auto protocol = device->getDeviceInfo().protocol;
        // Over a network or shared memory there is no USB link to judge, so UNKNOWN is the
        // expected answer and adds no issue. On other links the same value adds a warning.
        if (protocol == ZIP_RAIL_TCP_IP || protocol == ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM || protocol == ZIP_RAIL_LOCAL_SHDMEM) {
            metrics.usbGeneration = UsbGeneration::UNKNOWN;
        } else {
            metrics.usbGeneration = usbSpeedToGeneration(device->getUsbSpeed());
            if (metrics.usbGeneration == UsbGeneration::UNKNOWN)
                addIssue(metrics, Type::WARNING, Stage::USB_GENERATION, "Connected USB generation is unknown.");
        }
    }
    throwIfStopRequested(stopRequested);

    std::optional<CalibrationHandler> calibration;
    // One read serves both calibration checks. A failure adds a separate issue for each one
    // requested, and the run goes on with the other checks.
    if (config.cameraCalibration || config.imuCalibration) {
        logger::info("Health check: Reading calibration");
        currentStage = config.cameraCalibration ? Stage::CAMERA_CALIBRATION : Stage::IMU_CALIBRATION;
        try {
            // If this throws, the optional stays empty and the requested calibration results are
            // already FAIL, so the verification steps below are skipped and add no second issue.
            calibration = device->getCalibration();
        } catch (const std::exception& e) {
            const std::string text = std::string("No readable user calibration. User calibration error: ") + e.what();
            if (config.cameraCalibration) {
                metrics.cameraCalibration = Result::FAIL;
                addIssue(metrics, Type::ERROR, Stage::CAMERA_CALIBRATION, text);
            }
            if (config.imuCalibration) {
                metrics.imuCalibration = Result::FAIL;
                addIssue(metrics, Type::ERROR, Stage::IMU_CALIBRATION, text);
            }
        }
    }
    throwIfStopRequested(stopRequested);

    std::vector<CameraBoardSocket> cameras;
    std::vector<CameraBoardSocket> tofCameras;
    std::vector<StereoPair> pairs;
    if (config.cameraFunctionality || config.cameraCalibration || config.powerSupply) {
        logger::info("Health check: Querying connected cameras");
        // The query serves three checks but an unexpected failure can name only one stage. Power
        // supply is named only when it was requested without camera functionality.
        currentStage = config.cameraFunctionality || !config.powerSupply ? Stage::CAMERA_FUNCTIONALITY : Stage::POWER_SUPPLY;
        try {
            cameras = device->getConnectedCameras();
            // A second, filtered query finds the ToF sockets, which the diagnostic pipeline must
            // build with a different node.
            tofCameras = device->getConnectedCameras(static_cast<CameraSensorType>(2));
            if (cameras.empty()) {
                if (config.cameraFunctionality) {
                    metrics.cameraFunctionality = Result::FAIL;
                    addIssue(metrics, Type::ERROR, Stage::CAMERA_FUNCTIONALITY, "No connected cameras detected.");
                }
                if (config.powerSupply) {
                    metrics.powerSupplyFunctionality = Result::FAIL;
                    addIssue(metrics, Type::ERROR, Stage::POWER_SUPPLY, "No connected cameras detected for power supply load.");
                }
            }
        } catch (const std::exception& e) {
            // If only the calibration was requested, nothing is recorded here. An empty camera
            // list is then reported by the calibration check below.
            if (config.cameraFunctionality) {
                metrics.cameraFunctionality = Result::FAIL;
                addIssue(metrics, Type::ERROR, Stage::CAMERA_FUNCTIONALITY, e.what());
            }
            if (config.powerSupply) {
                metrics.powerSupplyFunctionality = Result::FAIL;
                addIssue(metrics, Type::ERROR, Stage::POWER_SUPPLY, e.what());
            }
        }
    }
    if (config.cameraCalibration) {
        logger::info("Health check: Verifying camera calibration");
        currentStage = Stage::CAMERA_CALIBRATION;
        try {
            pairs = device->getStereoPairs();
        } catch (const std::exception& e) {
            metrics.cameraCalibration = Result::FAIL;
            addIssue(metrics, Type::ERROR, Stage::CAMERA_CALIBRATION, e.what());
        }
        // The result is already FAIL if the calibration could not be read or the stereo pairs
        // could not be queried. Verifying anyway would add a second issue for the same cause.
        if (metrics.cameraCalibration == Result::NOT_RUN) {
            metrics.cameraCalibration =
                verifyCameraCalibrationMetadata(cameras, pairs, calibration, metrics) ? Result::PASS : Result::FAIL;
        }
    }
    throwIfStopRequested(stopRequested);

    std::string imuName;
    if (config.imuFunctionality || config.imuCalibration) {
        logger::info("Health check: Verifying IMU");
        currentStage = config.imuFunctionality ? Stage::IMU_FUNCTIONALITY : Stage::IMU_CALIBRATION;
        try {
            imuName = device->getConnectedIMU();
            if (config.imuFunctionality && imuName.empty()) {
                metrics.imuFunctionality = Result::FAIL;
                addIssue(metrics, Type::ERROR, Stage::IMU_FUNCTIONALITY, "No connected IMU detected.");
            }
        } catch (const std::exception& e) {
            if (config.imuFunctionality) {
                metrics.imuFunctionality = Result::FAIL;
                addIssue(metrics, Type::ERROR, Stage::IMU_FUNCTIONALITY, e.what());
            }
        }
        // If the IMU query threw, the name is still empty, so the calibration check fails with the
        // message that no IMU was detected.
        if (config.imuCalibration && metrics.imuCalibration == Result::NOT_RUN) {
            metrics.imuCalibration =
                verifyImuCalibrationMetadata(imuName, calibration, metrics) ? Result::PASS : Result::FAIL;
        }
    }
    throwIfStopRequested(stopRequested);

    // This also runs when one of the three has already failed. The pipeline function looks at the
    // recorded results and works only on those still open.
    if (config.cameraFunctionality || config.imuFunctionality || config.powerSupply) {
        logger::info("Health check: Running diagnostic pipeline");
        currentStage = config.cameraFunctionality ? Stage::CAMERA_FUNCTIONALITY
                       : config.imuFunctionality  ? Stage::IMU_FUNCTIONALITY
                                                  : Stage::POWER_SUPPLY;
        runDiagnosticPipeline(device, config, cameras, tofCameras, imuName, metrics, stopRequested);
    }
    throwIfStopRequested(stopRequested);

    if (config.bandwidth) {
        logger::info("Health check: Measuring bandwidth");
        currentStage = Stage::BANDWIDTH;
        // This reference is dropped before connecting again, so that the old session does not hold
        // the device while the new one tries to open it. Swapping the two steps would keep both
        // alive at once.
        device.reset();
        // Uses the description resolved at the start, so the same device is opened again rather
        // than any that happens to match a vague request.
        device = reconnect(found, metrics, stopRequested);
        if (!device) return metrics;
        throwIfStopRequested(stopRequested);
        measureBandwidth(device, metrics, stopRequested);
    }
    return metrics;
}

HealthCheckMetrics DeviceHealthCheck::run(const DeviceInfo& info, const HealthCheckConfig& config,
                                          const HealthCheckStopCallback& stopRequested) {
    // Lives outside the try block, so after an exception the results gathered up to that point can
    // still be returned.
    HealthCheckMetrics metrics;
    // The stage is kept per thread and outlives a run. Without this reset, an early failure could
    // be filed under the stage where the last run on the same thread ended.
    currentStage = Stage::CONNECTION;
    try {
        return runChecks(info, config, stopRequested, metrics);
    } catch (const HealthCheckStopRequested&) {
        // A stop is not a failure: no issue is added, and requested checks that had not finished
        // stay NOT_RUN. This handler comes first so that the general one cannot take the
        // exception.
        logger::info("Health check: Stopped on request, the remaining checks did not run");
    } catch (const std::exception& e) {
        // A failure no step expected still ends in a result that says what happened.
        logger::warn("Health check: Ended by an unexpected failure: {}", e.what());
        addIssue(metrics, Type::ERROR, currentStage, e.what());
        failUnfinished(metrics, config);
    } catch (...) {
        // Catches exceptions not derived from std::exception. They carry no text that could be
        // read here, so a fixed message is recorded.
        logger::warn("Health check: Ended by an unexpected failure");
        addIssue(metrics, Type::ERROR, currentStage, "Health check ended by an unknown failure.");
        failUnfinished(metrics, config);
    }
    return metrics;
}

HealthCheckMetrics DeviceBase::performHealthCheck(const DeviceInfo& info, const HealthCheckConfig& config) {
    // The empty callback means that this run cannot be stopped early.
    return DeviceHealthCheck::run(info, config, {});
}

HealthCheckMetrics DeviceBase::performHealthCheck(const DeviceInfo& info, const HealthCheckConfig& config,
                                                  const HealthCheckStopCallback& stopRequested) {
    return DeviceHealthCheck::run(info, config, stopRequested);
}

}  // namespace tavk
