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
        /// The model-compiler version the firmware image is picked for; VERSION_UNIVERSAL runs blobs of
        /// any supported version.
        OpenVINO::Version openvinoVersion = OpenVINO::VERSION_UNIVERSAL;
        /// Board settings handed to the device with its firmware (USB, network, GPIO, UART, cameras…).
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
    enum class ReconnectionStatus : std::int32_t {
        RECONNECTED = 0,      ///< the device was found again and the session (and its pipeline) runs on
        RECONNECTING = 1,     ///< the link was lost; a search for the same device id begins
        RECONNECT_FAILED = 2  ///< no attempt succeeded (or reconnection is off): the session closes
    };

    /// Takes any available device (getAnyAvailableDevice) within getDefaultSearchTime() and
    /// opens it with default settings. Constructors that search throw std::runtime_error "No
    /// available devices" (or "... ({} connected, but in use)") when none is found.
    DeviceBase();
    /// Any available device, default settings, USB link speed capped at `maxUsbSpeed`.
    explicit DeviceBase(UsbSpeed maxUsbSpeed);
    /// Any available device, opened with `config`.
    explicit DeviceBase(const Config& config);
    /// Any available device, opened with `config` and its USB speed cap replaced by `maxUsbSpeed`.
    DeviceBase(const Config& config, UsbSpeed maxUsbSpeed);
    /// Any available device, booted with the firmware file at `firmwarePath` instead of the embedded
    /// image (TARVIK_DEVICE_BINARY, when set, wins over both).
    DeviceBase(const Config& config, const std::filesystem::path& firmwarePath);
    /// The device `devInfo` names (a DeviceInfo from a search, or one built from a name or id),
    /// opened with `config`.
    DeviceBase(const Config& config, const DeviceInfo& devInfo);
    /// The device `devInfo` names, opened with `config` and the USB speed cap `maxUsbSpeed`.
    DeviceBase(const Config& config, const DeviceInfo& devInfo, UsbSpeed maxUsbSpeed);
    /// With `crashDumpOnly` the session only opens the link (used to fetch a crash dump).
    DeviceBase(const Config& config, const DeviceInfo& devInfo, const std::filesystem::path& firmwarePath,
               bool crashDumpOnly = false);
    /// The device `devInfo` names, default settings (USB speed cap SUPER).
    explicit DeviceBase(const DeviceInfo& devInfo);
    /// The device `devInfo` names, default settings and the USB speed cap `maxUsbSpeed`.
    DeviceBase(const DeviceInfo& devInfo, UsbSpeed maxUsbSpeed);
    /// The device `devInfo` names, booted with the firmware file at `firmwarePath`.
    DeviceBase(const DeviceInfo& devInfo, const std::filesystem::path& firmwarePath);
    /// A text with a '.' is a name (an IPv4 address selects TCP/IP), any other a device id.
    explicit DeviceBase(std::string nameOrDeviceId);
    /// As the constructor from a name or id, with the USB speed cap `maxUsbSpeed`.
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
    /// The first device a new session can take, searching until one appears or `timeout` has
    /// passed (at least one search; every 100 ms). Devices are taken by state: unbooted, bootloader,
    /// booted non-exclusive, gate, gate setup, then a booted local shared-memory device; a device the
    /// search cannot use is skipped with a warning. `callback`, when set, runs after each search that
    /// found nothing. Returns {false, DeviceInfo()} when none was found.
    static std::tuple<bool, DeviceInfo> getAnyAvailableDevice(std::chrono::milliseconds timeout,
                                                              std::function<void()> callback);
    /// As above, without a callback.
    static std::tuple<bool, DeviceInfo> getAnyAvailableDevice(std::chrono::milliseconds timeout);
    /// As above, searching for getDefaultSearchTime().
    static std::tuple<bool, DeviceInfo> getAnyAvailableDevice();
    /// One 500 ms search: the first device in an available state (unbooted, bootloader, booted
    /// non-exclusive, gate, gate setup, in that order of preference); `skipInvalidDevice` leaves out
    /// devices whose status is not success. {false, DeviceInfo()} when there is none.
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
    /// The device with this id in a state a session can take it in (unbooted, bootloader, gate, gate
    /// setup); {false, DeviceInfo()} when none answers.
    static std::tuple<bool, DeviceInfo> getDeviceById(std::string deviceId);
    /// As getDeviceById, for a text read as the string constructor of DeviceInfo reads it (name with
    /// a '.', else id); a device found but unusable is skipped with a warning.
    static std::tuple<bool, DeviceInfo> getDeviceByIdOrName(std::string nameOrId);
    /// Whether the device with that id or name waits in its gate's setup mode; empty when no
    /// such device is found.
    static std::optional<bool> isInSetupMode(const std::string& deviceIdOrName);
    /// The QRNC2 firmware image the library would boot with `config` (TARVIK_DEVICE_BINARY, when
    /// set, names a file used instead).
    static std::vector<std::uint8_t> getEmbeddedDeviceBinary(Config config);
    /// The firmware image for a USB 2 link (`usb2Mode`, speed cap HIGH) or a USB 3 one (SUPER).
    static std::vector<std::uint8_t> getEmbeddedDeviceBinary(bool usb2Mode,
                                                             OpenVINO::Version version = OpenVINO::VERSION_UNIVERSAL);
    /// Bytes written and read by all links of this process together.
    static ProfilingData getGlobalProfilingData();
    /// Connects to the device on its own, runs the chosen diagnostics and reports them; the
    /// stop callback, polled at least every 100 ms, ends it early with what was measured.
    static HealthCheckMetrics performHealthCheck(const DeviceInfo& info, const HealthCheckConfig& config);
    /// As above; `stopRequested` returning true ends the run early.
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
    /// Drops the crash-dump callback; dumps are still collected and saved.
    void removeCrashdumpCallback();

    // ---- Answered on the host ----

    /// The device this session runs on (updated by a reconnection). Any thread.
    DeviceInfo getDeviceInfo() const;
    /// The transport of the session's link (USB, TCP/IP, shared memory).
    ZiprailProtocol_t getProtocol() const;
    /// Throws std::runtime_error "Unknown platform" for a platform code other than 2480, 3000, 4000.
    Platform getPlatform() const;
    /// "QRNC2", "QRNC3" or "QRNC4"; throws as getPlatform.
    std::string getPlatformAsString() const;
    /// The connection state the monitor last reported (CONNECTED, RECONNECTING…). Any thread.
    DeviceState getDeviceState() const;
    /// The bootloader's version; empty unless the device was booted through its bootloader.
    std::optional<Version> getBootloaderVersion() const;
    /// The level below which the session prints nothing on the host.
    LogLevel getLogOutputLevel() const;
    /// Bytes written to and read from this session's link.
    /// @throws std::runtime_error "Couldn't retrieve profiling data"
    ProfilingData getProfilingData() const;
    /// The pipeline id the session reports in its events; empty when none or an empty one is set.
    std::optional<std::string> getActiveTelemetryPipelineId() const;
    /// The pipeline id named in this session's telemetry events; an empty text clears it.
    void setActiveTelemetryPipelineId(const std::string& pipelineId);
    /// The anonymous id the device reported, else the rotating temporary id of its device id.
    std::string getTemporaryTelemetryDeviceId() const;
    /// The sockets, in getConnectedCameraFeatures order, of the cameras that support `type`.
    std::vector<CameraBoardSocket> getConnectedCameras(CameraSensorType type);
    /// The link of this session (streams and bridges open on it).
    std::shared_ptr<ZiprailConnection> getConnection() const;

    // ---- Device queries (one device call each) ----

    /// The device id as the running firmware reports it (same as getDeviceId).
    std::string getMxId();
    /// The device id as the running firmware reports it: the chip's unique id.
    std::string getDeviceId();
    /// Temperatures of the chip's regions (CSS, MSS, UPA, DSS) and their average, as the
    /// device reports them.
    ChipTemperature getChipTemperature();
    /// Use of the on-chip CMX memory (remaining, used, total), in bytes.
    MemoryInfo getCmxMemoryUsage();
    /// Use of the device's DDR memory, in bytes.
    MemoryInfo getDdrMemoryUsage();
    /// Heap use of the CSS processor, in bytes.
    MemoryInfo getLeonCssHeapUsage();
    /// Heap use of the MSS processor, in bytes.
    MemoryInfo getLeonMssHeapUsage();
    /// Load of the CSS processor, averaged over the last `msTime` milliseconds.
    CpuUsage getLeonCssCpuUsage();
    /// Load of the MSS processor, averaged over the last `msTime` milliseconds.
    CpuUsage getLeonMssCpuUsage();
    /// Memory the firmware process uses, in bytes, as the device reports it.
    std::int64_t getProcessMemoryUsage();
    /// Size of the device's eMMC storage in bytes, as the device reports it.
    std::int64_t getEmmcMemorySize();
    /// What the device knows of each connected camera: socket, sensor, resolution, orientation,
    /// supported types and configurations.
    std::vector<CameraFeatures> getConnectedCameraFeatures();
    /// The sockets that have a camera connected.
    std::vector<CameraBoardSocket> getConnectedCameras();
    /// The sensor name of the camera on each connected socket.
    std::unordered_map<CameraBoardSocket, std::string> getCameraSensorNames();
    /// The name of the connected IMU, as the device reports it.
    std::string getConnectedIMU();
    /// 0.0.0 when the device's text is not a version.
    Version getIMUFirmwareVersion();
    /// The IMU firmware version the device firmware carries for an update; 0.0.0 when the device's
    /// text is not a version.
    Version getEmbeddedIMUFirmwareVersion();
    /// The state of an IMU firmware update started by startIMUFirmwareUpdate: the device's
    /// (flag, progress) pair, passed through as the device gives it.
    std::tuple<bool, float> getIMUFirmwareUpdateStatus();
    /// The IR dot-projector and flood-light drivers: (driver name and two numbers the device
    /// defines, passed through); empty when the device has none.
    std::vector<std::tuple<std::string, int, int>> getIrDrivers();
    /// The interfaces the device can be reached through (USB, Ethernet, WiFi).
    std::vector<ConnectionInterface> getConnectionInterfaces();
    /// The part the device plays on an external frame-sync line (master, slave, auto-detect).
    ExternalFrameSyncRole getExternalFrameSyncRole();
    /// The built-in models (neural depth, ToF fusion) this device can run.
    std::vector<DeviceModelZoo> getSupportedDeviceModels();
    /// The speed the device's USB link runs at, as the device reports it.
    UsbSpeed getUsbSpeed();
    /// The size in bytes in which the device cuts stream messages it sends.
    int getZiprailChunkSize();
    /// How often the device sends SystemInformation messages, in Hz (1.0 after start-up).
    float getSystemInformationLoggingRate();
    /// The device's log level (records below it are not sent).
    LogLevel getLogLevel();
    /// The log level of the device node with this id.
    LogLevel getNodeLogLevel(std::int64_t nodeId);
    /// The version of the device's operating system, as the device reports it.
    std::string getOSVersion();
    /// Mbit/s.
    int getEthernetLinkSpeed();
    /// The duplex mode of the Ethernet link, as the device reports it (a plain reply, not checked).
    int getEthernetLinkDuplex();
    /// The device-level settings the firmware holds (a plain reply, not checked).
    DeviceProperties getProperties();
    /// QRNC4 only: other platforms answer false without a device call.
    bool hasGPU();
    /// Whether stereo depth can run on the device's GPU: the same as hasGPU.
    bool isGpuStereoSupported();
    /// Whether the device can run the neural depth node.
    bool isNeuralDepthSupported();
    /// Whether a pipeline is running on the device now.
    bool isPipelineRunning();

    // ---- Settings ----

    /// Points the cameras at a tuning blob already sent as a pipeline asset: its relative URI and its
    /// size in bytes. A device refusal is not reported.
    void setCameraTuningBlob(const std::string& assetUri, std::uint32_t size);
    /// As setCameraTuningBlob for the camera on `socket` only.
    void setCameraSocketTuningBlob(CameraBoardSocket socket, const std::string& assetUri, std::uint32_t size);
    /// Per-socket tuning blobs: socket to (asset URI, size in bytes), sent in one call.
    void setCameraSocketTuningBlobs(const std::map<CameraBoardSocket, std::tuple<std::string, std::uint32_t>>& blobs);
    /// Sets the device's frame-sync role; returns the device's (accepted, message).
    std::tuple<bool, std::string> setExternalFrameSyncRole(ExternalFrameSyncRole role);
    /// Drives the external strobe output from the exposure of the camera on `exposureMaster`.
    void setExternalStrobeEnable(CameraBoardSocket exposureMaster);
    /// Switches the external strobe output on or off.
    void setExternalStrobeEnable(bool enable);
    /// Sets the two relative limits of the strobe output (the device defines them); returns the
    /// device's (accepted, message).
    std::tuple<bool, std::string> setExternalStrobeRelativeLimits(float first, float second);
    /// Sets the IR flood light to `intensity` (0 = off to 1 = full; not checked on the host) on the
    /// drivers `mask` selects (-1: all). Returns the device's verdict; a usage event is queued
    /// even when it is false.
    bool setIrFloodLightIntensity(float intensity, int mask = -1);
    /// Sets the IR dot projector to `intensity` (0 = off to 1 = full; not checked on the host) on the
    /// drivers `mask` selects (-1: all). Returns the device's verdict.
    bool setIrLaserDotProjectorIntensity(float intensity, int mask = -1);
    /// Sets the device's log level: records below it are not sent to the host.
    void setLogLevel(LogLevel level);
    /// Sets the log level of one device node.
    void setNodeLogLevel(std::int64_t nodeId, LogLevel level);
    /// Sends device-level settings; a device refusal is not reported.
    void setProperties(const DeviceProperties& properties);
    /// Size in bytes of the device's SIPP (image-processing) buffer; a refusal is not reported.
    void setSippBufferSize(int size);
    /// Size in bytes of the SIPP DMA buffer; a refusal is not reported.
    void setSippDmaBufferSize(int size);
    /// How often the device sends SystemInformation messages, in Hz.
    void setSystemInformationLoggingRate(float rateHz);
    /// Throws std::invalid_argument "Period must be greater or equal than 10ms" below 10 ms.
    void setTimesync(std::chrono::milliseconds period, int numSamples, bool random);
    /// true: 5000 ms, 10 samples, random; false: 1000 ms, 0 samples, not random.
    void setTimesync(bool enable);
    /// The size in bytes in which the device cuts the stream messages it sends.
    void setZiprailChunkSize(int sizeBytes);
    /// Caps the device's sending rate at `maxRateBytesPerSecond`, with bursts of `burstSize`
    /// bytes and waits of `waitUs` microseconds, as the device applies them. A refusal is not
    /// reported.
    void setZiprailRateLimit(int maxRateBytesPerSecond, int burstSize, int waitUs);
    /// Starts updating the IMU to the firmware the device carries (`forceUpdate` is passed to the
    /// device); returns the device's verdict. Progress: getIMUFirmwareUpdateStatus.
    bool startIMUFirmwareUpdate(bool forceUpdate = false);
    /// Makes the device report these cameras and this IMU from now on instead of its own (replay of
    /// a recording uses it); a refusal is not reported.
    void overrideCameraFeatures(const std::vector<CameraFeatures>& features, const std::string& imuName);
    /// Reports the cameras, calibration and IMU of the recording at `recordingPath` from now on,
    /// unless this session already does; an empty path does nothing.
    void mockCameraFeatures(const std::filesystem::path& recordingPath);
    /// Host only: the level of the session's printing.
    void setLogOutputLevel(LogLevel level);

    // ---- Calibration and EEPROM ----
    // Device refusals are tavk::EepromError with the device's text; a failed call itself is
    // std::runtime_error "RPC '<name>' failed: <text>". Per-socket operations take a physical
    // socket (CAM_A .. CAM_J); AUTO and CBA throw before any device call (readCcmEepromRaw and
    // writeCcmEepromRaw pass the socket unchecked).

    /// Whether the device has a calibration EEPROM.
    bool isEepromAvailable();
    /// Whether the camera module on `socket` has its own EEPROM.
    bool isCBAEepromAvailable(CameraBoardSocket socket);
    /// Whether the running firmware holds a calibration.
    bool isCalibrationAvailable();
    /// The firmware's current calibration; tavk::EepromError when it has none.
    CalibrationHandler getCalibration();
    /// As getCalibration, but empty on any failure.
    std::shared_ptr<CalibrationHandler> tryGetCalibration();
    /// Hands a calibration to the running firmware without storing it (empty: none).
    void setCalibration(const std::optional<EepromData>& data);
    /// As above with the handler's data.
    void setCalibration(const CalibrationHandler& calibration);
    /// Hands the extrinsics between this device and others to the running firmware (empty: none).
    /// Throws std::runtime_error with the device's text when it refuses.
    void setMultiDeviceCalibration(const std::optional<std::vector<MultiDeviceExtrinsics>>& extrinsics);

    /// The user area of the device's EEPROM; tavk::EepromError when the device refuses (for
    /// example it is empty).
    CalibrationHandler readCalibration2();
    /// As readCalibration2, but a handler over default data when the device refuses.
    CalibrationHandler readCalibration();
    /// The same as readCalibration.
    CalibrationHandler readCalibrationOrDefault();
    /// The factory area; tavk::EepromError when the device refuses (for example it is empty).
    CalibrationHandler readFactoryCalibration();
    /// As readFactoryCalibration, but a handler over default data when the device refuses.
    CalibrationHandler readFactoryCalibrationOrDefault();
    /// The user area of the camera module's EEPROM on `socket`; tavk::EepromError when refused.
    CBACalibrationHandler readCBACalibration2(CameraBoardSocket socket);
    /// As readCBACalibration2, but an empty handler when the device refuses.
    CBACalibrationHandler readCBACalibration(CameraBoardSocket socket);
    /// The same as readCBACalibration.
    CBACalibrationHandler readCBACalibrationOrDefault(CameraBoardSocket socket);
    /// The factory area of the camera module's EEPROM on `socket`; tavk::EepromError when refused.
    CBACalibrationHandler readFactoryCBACalibration(CameraBoardSocket socket);
    /// As readFactoryCBACalibration, but an empty handler when the device refuses.
    CBACalibrationHandler readFactoryCBACalibrationOrDefault(CameraBoardSocket socket);
    /// The bytes of the user calibration area as stored.
    std::vector<std::uint8_t> readCalibrationRaw();
    /// The bytes of the factory calibration area as stored.
    std::vector<std::uint8_t> readFactoryCalibrationRaw();
    /// `size` bytes of the camera module's memory on `socket` from byte `offset`; a negative
    /// size or offset throws std::runtime_error before the call.
    std::vector<std::uint8_t> readCcmEepromRaw(CameraBoardSocket socket, int size, int offset = 0);
    /// Writes `data` into the camera module's memory on `socket` from byte `offset`. Needs both
    /// the factory and the protected permission; a negative offset throws.
    void writeCcmEepromRaw(CameraBoardSocket socket, const std::vector<std::uint8_t>& data, int offset = 0);

    // Writes. The permissions come from the access code in TARVIK_ALLOW_FACTORY_FLASHING and are
    // passed to the device with every store and clear; a missing one throws before the call.
    /// Stores the calibration in the user area.
    void flashCalibration(const CalibrationHandler& calibration);
    /// Stores a camera module's calibration in its EEPROM's user area. The data must hold exactly one
    /// camera entry, keyed CBA, else std::runtime_error before any call.
    void flashCBACalibration(const CBACalibrationHandler& calibration, CameraBoardSocket socket);
    /// Stores the calibration in the factory area; needs the factory permission.
    void flashFactoryCalibration(const CalibrationHandler& calibration);
    /// As flashCBACalibration into the module's factory area; needs the factory permission.
    void flashFactoryCBACalibration(const CBACalibrationHandler& calibration, CameraBoardSocket socket);
    /// Erases the user area; needs the protected permission.
    void flashEepromClear();
    /// Erases the user area of the camera module's EEPROM; needs the protected permission.
    void flashCBAEepromClear(CameraBoardSocket socket);
    /// Erases the factory area; needs both the factory and the protected permission.
    void flashFactoryEepromClear();
    /// Erases the factory area of the camera module's EEPROM; needs both permissions.
    void flashFactoryCBAEepromClear(CameraBoardSocket socket);
    /// The device's own factory reset of its calibration (no permission needed).
    void factoryResetCalibration();
    /// The same for the camera module's EEPROM on `socket`.
    void factoryResetCBACalibration(CameraBoardSocket socket);
    /// false (logged) instead of tavk::EepromError.
    bool tryFlashCalibration(const CalibrationHandler& calibration);
    /// As flashCBACalibration, but false for data that is not one CBA entry and false (logged) instead
    /// of tavk::EepromError.
    bool tryFlashCBACalibration(const CBACalibrationHandler& calibration, CameraBoardSocket socket);

    /// Stereo pairs of the connected cameras from the current (else the factory) calibration;
    /// empty when there is none.
    std::vector<StereoPair> getStereoPairs();
    /// The same as getStereoPairs.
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
    /// The session's private part; for library code only.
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
