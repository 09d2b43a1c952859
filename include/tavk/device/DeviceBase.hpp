#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraFeatures.hpp"
#include "tavk/common/CameraSensorType.hpp"
#include "tavk/common/ConnectionInterface.hpp"
#include "tavk/common/DeviceModelZoo.hpp"
#include "tavk/common/ExternalFrameSyncRole.hpp"
#include "tavk/common/LogMessage.hpp"
#include "tavk/common/MultiDeviceExtrinsics.hpp"
#include "tavk/common/UsbSpeed.hpp"
#include "tavk/device/BoardConfig.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/DeviceInfo.hpp"
#include "tavk/device/DevicePlatform.hpp"
#include "tavk/device/DeviceState.hpp"
#include "tavk/device/EepromError.hpp"
#include "tavk/device/HealthCheck.hpp"
#include "tavk/device/OpenVINO.hpp"
#include "tavk/device/RpcTimeouts.hpp"
#include "tavk/device/Version.hpp"
#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/pipeline/datatype/SystemInformation.hpp"
#include "tavk/properties/DeviceProperties.hpp"
#include "tavk/utility/LogLevel.hpp"

namespace tavk {

class Pipeline;
class CrashDump;

/// One open session with one device: the link, the device calls on "__rpc_main", the
/// session's threads (watchdog, time sync, device log, monitor) and the device's identity.
/// A constructor either returns a connected session or throws and leaves nothing behind;
/// `close` (also run by the destructor) ends it and never throws.
class TAVK_API DeviceBase {
public:
    /// Settings for opening a device.
    struct Config {
        OpenVINO::Version openvinoVersion = OpenVINO::VERSION_UNIVERSAL;
        BoardConfig board;
        /// Open without exclusive access; the device is then expected booted non-exclusive.
        bool nonExclusiveMode = false;
        /// Level of host-side printing of the session (device log lines included).
        std::optional<LogLevel> logOutputLevel;
        /// Level sent to the device with "setLogLevel".
        std::optional<LogLevel> deviceLogLevel;
        /// Lifts the shared power budget of IR dot projector and flood light (QRNC2 only).
        bool dangerousIrPowerOverride = false;
    };

    /// Steps of a reconnection, passed to the reconnection callback.
    enum class ReconnectionStatus : std::int32_t { RECONNECTED = 0, RECONNECTING = 1, RECONNECT_FAILED = 2 };

    // Constructors that search take any available device within getDefaultSearchTime() and
    // throw std::runtime_error "No available devices" (or "... ({} connected, but in use)").
    DeviceBase();
    explicit DeviceBase(UsbSpeed maxUsbSpeed);
    explicit DeviceBase(const Config& config);
    DeviceBase(const Config& config, UsbSpeed maxUsbSpeed);
    DeviceBase(const Config& config, const std::filesystem::path& firmwarePath);
    DeviceBase(const Config& config, const DeviceInfo& devInfo);
    DeviceBase(const Config& config, const DeviceInfo& devInfo, UsbSpeed maxUsbSpeed);
    /// With `crashDumpOnly` the session only opens the link (used to fetch a crash dump).
    DeviceBase(const Config& config, const DeviceInfo& devInfo, const std::filesystem::path& firmwarePath,
               bool crashDumpOnly = false);
    explicit DeviceBase(const DeviceInfo& devInfo);
    DeviceBase(const DeviceInfo& devInfo, UsbSpeed maxUsbSpeed);
    DeviceBase(const DeviceInfo& devInfo, const std::filesystem::path& firmwarePath);
    /// A text with a '.' is a name (an IPv4 address selects TCP/IP), any other a device id.
    explicit DeviceBase(std::string nameOrDeviceId);
    DeviceBase(std::string nameOrDeviceId, UsbSpeed maxUsbSpeed);

    /// Closes the session; joins every session thread.
    virtual ~DeviceBase();

    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;
    DeviceBase(DeviceBase&&) = delete;
    DeviceBase& operator=(DeviceBase&&) = delete;

    // ---- Device search (no session needed) ----

    /// How long device searches wait: 10000 ms, or TARVIK_SEARCH_TIMEOUT in milliseconds, its
    /// leading number counting ("2500ms" is 2500). A value without one, or one outside the int
    /// range, logs a warning and keeps the default.
    static std::chrono::milliseconds getDefaultSearchTime();
    static std::tuple<bool, DeviceInfo> getAnyAvailableDevice(std::chrono::milliseconds timeout,
                                                              std::function<void()> callback);
    static std::tuple<bool, DeviceInfo> getAnyAvailableDevice(std::chrono::milliseconds timeout);
    static std::tuple<bool, DeviceInfo> getAnyAvailableDevice();
    static std::tuple<bool, DeviceInfo> getFirstAvailableDevice(bool skipInvalidDevice = true);
    /// The connected devices (below) less those in state ZIP_RAIL_BOOTED, whose firmware already
    /// runs a session of some application. An idle device announces ZIP_RAIL_UNBOOTED (USB),
    /// ZIP_RAIL_BOOTLOADER (network bootloader) or ZIP_RAIL_GATE (QRNC3, QRNC4). A gate that
    /// runs a session announces ZIP_RAIL_GATE_BOOTED: it stays in this list, but a new session
    /// cannot take it until that session ends.
    static std::vector<DeviceInfo> getAllAvailableDevices();
    /// Every device that answered a 500 ms search, in any state, in use or not. A device the
    /// search could not use (its status is not ZIP_RAIL_SUCCESS: missing permissions, held by
    /// another process) is left out with a warning naming it and why. TARVIK_PLATFORM,
    /// TARVIK_PROTOCOL and the id and name lists narrow the search.
    static std::vector<DeviceInfo> getAllConnectedDevices();
    static std::tuple<bool, DeviceInfo> getDeviceById(std::string deviceId);
    static std::tuple<bool, DeviceInfo> getDeviceByIdOrName(std::string nameOrId);
    /// Whether the device with that id or name waits in its gate's setup mode; empty when no
    /// such device is found.
    static std::optional<bool> isInSetupMode(const std::string& deviceIdOrName);
    static std::vector<std::uint8_t> getEmbeddedDeviceBinary(Config config);
    static std::vector<std::uint8_t> getEmbeddedDeviceBinary(bool usb2Mode,
                                                             OpenVINO::Version version = OpenVINO::VERSION_UNIVERSAL);
    static ProfilingData getGlobalProfilingData();
    /// Connects to the device on its own, runs the chosen diagnostics and reports them; the
    /// stop callback, polled at least every 100 ms, ends it early with what was measured.
    static HealthCheckMetrics performHealthCheck(const DeviceInfo& info, const HealthCheckConfig& config);
    static HealthCheckMetrics performHealthCheck(const DeviceInfo& info, const HealthCheckConfig& config,
                                                 const HealthCheckStopCallback& stopRequested);

    // ---- Pipelines ----

    /// Sends `pipeline`'s part for this device (schema, asset table, asset storage), has the
    /// device build and start it; true when it runs. Throws std::runtime_error "Pipeline is
    /// already running" before anything is sent when the device runs one; the session stays
    /// open after any failure.
    bool startPipeline(const Pipeline& pipeline);

    // ---- Closing ----

    /// Ends the session once: closes the link, stops and joins every session thread (except
    /// the calling one) and releases the device calls; later calls return at once. Never throws.
    void close();
    /// True once closed, or while the watchdog is not running (a lost link).
    bool isClosed() const;
    /// Whether the device crashed during this session.
    bool hasCrashed() const;

    // ---- Crash dumps ----

    /// The device's crash dump with the library's facts as metadata; with `clearCrashDump` the
    /// device deletes its copy once read. QRNC4 needs the session's gate; QRNC3 throws.
    std::unique_ptr<CrashDump> getCrashDump(bool clearCrashDump = false);
    /// Whether the device holds a crash dump.
    bool hasCrashDump();
    /// QRNC2 only: a dump whose reports describe the device's present state. A crash dump the
    /// device holds is left there for collection.
    std::unique_ptr<CrashDump> getState();
    /// Asks the firmware to crash; refused (logged) unless TARVIK_CRASH_DEVICE is exactly "1".
    void crashDevice();
    /// Called with every crash dump the session collects, after it is saved and before the
    /// device's copy is cleared; never under the session's close lock. Throws
    /// std::runtime_error when crash-dump collection is switched off.
    void registerCrashdumpCallback(std::function<void(std::shared_ptr<CrashDump>)> callback);
    void removeCrashdumpCallback();

    // ---- Answered on the host ----

    DeviceInfo getDeviceInfo() const;
    ZiprailProtocol_t getProtocol() const;
    /// Throws std::runtime_error "Unknown platform" for a platform code other than 2480, 3000, 4000.
    Platform getPlatform() const;
    std::string getPlatformAsString() const;
    DeviceState getDeviceState() const;
    std::optional<Version> getBootloaderVersion() const;
    LogLevel getLogOutputLevel() const;
    ProfilingData getProfilingData() const;
    /// The pipeline id the session reports in its events; empty when none or an empty one is set.
    std::optional<std::string> getActiveTelemetryPipelineId() const;
    void setActiveTelemetryPipelineId(const std::string& pipelineId);
    /// The anonymous id the device reported, else the rotating temporary id of its device id.
    std::string getTemporaryTelemetryDeviceId() const;
    /// The sockets, in getConnectedCameraFeatures order, of the cameras that support `type`.
    std::vector<CameraBoardSocket> getConnectedCameras(CameraSensorType type);
    /// The link of this session (streams and bridges open on it).
    std::shared_ptr<ZiprailConnection> getConnection() const;

    // ---- Device queries (one device call each) ----

    std::string getMxId();
    std::string getDeviceId();
    ChipTemperature getChipTemperature();
    MemoryInfo getCmxMemoryUsage();
    MemoryInfo getDdrMemoryUsage();
    MemoryInfo getLeonCssHeapUsage();
    MemoryInfo getLeonMssHeapUsage();
    CpuUsage getLeonCssCpuUsage();
    CpuUsage getLeonMssCpuUsage();
    std::int64_t getProcessMemoryUsage();
    std::int64_t getEmmcMemorySize();
    std::vector<CameraFeatures> getConnectedCameraFeatures();
    std::vector<CameraBoardSocket> getConnectedCameras();
    std::unordered_map<CameraBoardSocket, std::string> getCameraSensorNames();
    std::string getConnectedIMU();
    /// 0.0.0 when the device's text is not a version.
    Version getIMUFirmwareVersion();
    Version getEmbeddedIMUFirmwareVersion();
    std::tuple<bool, float> getIMUFirmwareUpdateStatus();
    std::vector<std::tuple<std::string, int, int>> getIrDrivers();
    std::vector<ConnectionInterface> getConnectionInterfaces();
    ExternalFrameSyncRole getExternalFrameSyncRole();
    std::vector<DeviceModelZoo> getSupportedDeviceModels();
    UsbSpeed getUsbSpeed();
    int getZiprailChunkSize();
    float getSystemInformationLoggingRate();
    LogLevel getLogLevel();
    LogLevel getNodeLogLevel(std::int64_t nodeId);
    std::string getOSVersion();
    /// Mbit/s.
    int getEthernetLinkSpeed();
    int getEthernetLinkDuplex();
    DeviceProperties getProperties();
    /// QRNC4 only: other platforms answer false without a device call.
    bool hasGPU();
    bool isGpuStereoSupported();
    bool isNeuralDepthSupported();
    bool isPipelineRunning();

    // ---- Settings ----

    void setCameraTuningBlob(const std::string& assetUri, std::uint32_t size);
    void setCameraSocketTuningBlob(CameraBoardSocket socket, const std::string& assetUri, std::uint32_t size);
    void setCameraSocketTuningBlobs(const std::map<CameraBoardSocket, std::tuple<std::string, std::uint32_t>>& blobs);
    std::tuple<bool, std::string> setExternalFrameSyncRole(ExternalFrameSyncRole role);
    void setExternalStrobeEnable(CameraBoardSocket exposureMaster);
    void setExternalStrobeEnable(bool enable);
    std::tuple<bool, std::string> setExternalStrobeRelativeLimits(float first, float second);
    bool setIrFloodLightIntensity(float intensity, int mask = -1);
    bool setIrLaserDotProjectorIntensity(float intensity, int mask = -1);
    void setLogLevel(LogLevel level);
    void setNodeLogLevel(std::int64_t nodeId, LogLevel level);
    void setProperties(const DeviceProperties& properties);
    void setSippBufferSize(int size);
    void setSippDmaBufferSize(int size);
    void setSystemInformationLoggingRate(float rateHz);
    /// Throws std::invalid_argument "Period must be greater or equal than 10ms" below 10 ms.
    void setTimesync(std::chrono::milliseconds period, int numSamples, bool random);
    /// true: 5000 ms, 10 samples, random; false: 1000 ms, 0 samples, not random.
    void setTimesync(bool enable);
    void setZiprailChunkSize(int sizeBytes);
    void setZiprailRateLimit(int maxRateBytesPerSecond, int burstSize, int waitUs);
    bool startIMUFirmwareUpdate(bool forceUpdate = false);
    void overrideCameraFeatures(const std::vector<CameraFeatures>& features, const std::string& imuName);
    /// Reports the cameras, calibration and IMU of the recording at `recordingPath` from now on,
    /// unless this session already does; an empty path does nothing.
    void mockCameraFeatures(const std::filesystem::path& recordingPath);
    /// Host only: the level of the session's printing.
    void setLogOutputLevel(LogLevel level);

    // ---- Calibration and EEPROM ----
    // Device refusals are tavk::EepromError with the device's text; a failed call itself is
    // std::runtime_error "RPC '<name>' failed: <text>". Per-socket operations take a physical
    // socket (CAM_A .. CAM_J); AUTO and CBA throw before any device call.

    bool isEepromAvailable();
    bool isCBAEepromAvailable(CameraBoardSocket socket);
    /// Whether the running firmware holds a calibration.
    bool isCalibrationAvailable();
    /// The firmware's current calibration; tavk::EepromError when it has none.
    CalibrationHandler getCalibration();
    /// As getCalibration, but empty on any failure.
    std::shared_ptr<CalibrationHandler> tryGetCalibration();
    /// Hands a calibration to the running firmware without storing it (empty: none).
    void setCalibration(const std::optional<EepromData>& data);
    void setCalibration(const CalibrationHandler& calibration);
    void setMultiDeviceCalibration(const std::optional<std::vector<MultiDeviceExtrinsics>>& extrinsics);

    /// The user area; readCalibration gives a handler over default data when the device refuses.
    CalibrationHandler readCalibration2();
    CalibrationHandler readCalibration();
    CalibrationHandler readCalibrationOrDefault();
    CalibrationHandler readFactoryCalibration();
    CalibrationHandler readFactoryCalibrationOrDefault();
    CBACalibrationHandler readCBACalibration2(CameraBoardSocket socket);
    CBACalibrationHandler readCBACalibration(CameraBoardSocket socket);
    CBACalibrationHandler readCBACalibrationOrDefault(CameraBoardSocket socket);
    CBACalibrationHandler readFactoryCBACalibration(CameraBoardSocket socket);
    CBACalibrationHandler readFactoryCBACalibrationOrDefault(CameraBoardSocket socket);
    std::vector<std::uint8_t> readCalibrationRaw();
    std::vector<std::uint8_t> readFactoryCalibrationRaw();
    /// Raw camera-module memory; size and offset must not be negative.
    std::vector<std::uint8_t> readCcmEepromRaw(CameraBoardSocket socket, int size, int offset = 0);
    /// Needs both the factory and the protected permission.
    void writeCcmEepromRaw(CameraBoardSocket socket, const std::vector<std::uint8_t>& data, int offset = 0);

    // Writes. The permissions come from the access code in TARVIK_ALLOW_FACTORY_FLASHING and are
    // passed to the device with every store and clear; a missing one throws before the call.
    void flashCalibration(const CalibrationHandler& calibration);
    void flashCBACalibration(const CBACalibrationHandler& calibration, CameraBoardSocket socket);
    void flashFactoryCalibration(const CalibrationHandler& calibration);
    void flashFactoryCBACalibration(const CBACalibrationHandler& calibration, CameraBoardSocket socket);
    void flashEepromClear();
    void flashCBAEepromClear(CameraBoardSocket socket);
    void flashFactoryEepromClear();
    void flashFactoryCBAEepromClear(CameraBoardSocket socket);
    void factoryResetCalibration();
    void factoryResetCBACalibration(CameraBoardSocket socket);
    /// false (logged) instead of tavk::EepromError.
    bool tryFlashCalibration(const CalibrationHandler& calibration);
    bool tryFlashCBACalibration(const CBACalibrationHandler& calibration, CameraBoardSocket socket);

    /// Stereo pairs of the connected cameras from the current (else the factory) calibration;
    /// empty when there is none.
    std::vector<StereoPair> getStereoPairs();
    std::vector<StereoPair> getAvailableStereoPairs();

    // ---- Device log ----

    /// Registers a callback for every device log record (also those below the output level);
    /// returns its id (0, 1, 2, ... per session). Callbacks run on the log reader thread.
    int addLogCallback(std::function<void(LogMessage)> callback);
    /// Removes a callback; may be called from inside a callback. False when the id is unknown.
    bool removeLogCallback(int callbackId);

    // ---- Monitor ----

    /// Attempts per lost connection (0 disables reconnection) and a callback for each step.
    void setMaxReconnectionAttempts(int maxAttempts, std::function<void(ReconnectionStatus)> callback = {});

    /// The session's private part. Library code (device calls of other features) reaches the
    /// device through it; see src/device/session/DeviceBaseImpl.hpp.
    class Impl;
    Impl& getImpl() const { return *pimpl; }

protected:
    /// The device id and the anonymous telemetry id the device reported (empty: none).
    void setTelemetryIdentity(const std::string& deviceId, const std::string& anonymousId);
    /// As startPipeline, but a failure (also a false result: "Couldn't start the pipeline")
    /// closes the session before the exception leaves.
    void tryStartPipeline(const Pipeline& pipeline);
    /// Starts `pipeline` on this device; true when it runs, throws on every failure.
    virtual bool startPipelineImpl(const Pipeline& pipeline);
    /// The work of `close`; runs once, under the close lock.
    virtual void closeImpl();

private:
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk
