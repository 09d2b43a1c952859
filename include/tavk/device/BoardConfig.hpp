#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraImageOrientation.hpp"
#include "tavk/common/CameraSensorType.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/common/UsbSpeed.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/utility/LogLevel.hpp"

namespace tavk {

/// Board configuration handed to a device with its firmware (inside the boot block). The member
/// lists fix the wire order and the JSON keys. The JSON reader is strict (every key required)
/// and refuses a number that does not fit its member's width instead of wrapping it.
struct TAVK_API BoardConfig {
    /// USB identity and speed of the booted device.
    struct USB {
        std::uint16_t vid = 0x03E7;             ///< USB vendor id of the booted device
        std::uint16_t pid = 0xF63B;             ///< USB product id of the booted device
        std::uint16_t flashBootedVid = 0x03E7;  ///< USB vendor id after a boot from flash
        std::uint16_t flashBootedPid = 0xF63D;  ///< USB product id after a boot from flash
        UsbSpeed maxSpeed = UsbSpeed::SUPER;    ///< highest USB speed the device may use
        std::string productName;                ///< USB product string
        std::string manufacturer;               ///< USB manufacturer string
        TAVK_MEMBER_LIST(USB, vid, pid, flashBootedVid, flashBootedPid, maxSpeed, productName, manufacturer)
    };

    /// Network settings of the device.
    struct Network {
        std::uint16_t mtu = 0;          ///< network MTU in bytes
        bool ziprailTcpNoDelay = true;  ///< TCP no-delay on the link's TCP connection
        bool forceEnable = false;       ///< force the network on
        TAVK_MEMBER_LIST(Network, mtu, ziprailTcpNoDelay, forceEnable)
    };

    /// Setup of one GPIO pin (the map key of BoardConfig::gpio is the pin number).
    struct GPIO {
        /// Pin function: one of the chip's alternate functions, or a plain GPIO.
        enum Mode : std::int8_t {
            ALT_MODE_0 = 0,  ///< alternate function 0
            ALT_MODE_1,      ///< alternate function 1
            ALT_MODE_2,      ///< alternate function 2
            ALT_MODE_3,      ///< alternate function 3
            ALT_MODE_4,      ///< alternate function 4
            ALT_MODE_5,      ///< alternate function 5
            ALT_MODE_6,      ///< alternate function 6
            DIRECT           ///< plain GPIO, driven by direction and level
        };
        /// Direction of a plain GPIO.
        enum Direction : std::int8_t {
            INPUT = 0,  ///< the pin is read
            OUTPUT = 1  ///< the pin is driven
        };
        /// Output level of a plain GPIO.
        enum Level : std::int8_t {
            LOW = 0,  ///< logic 0
            HIGH = 1  ///< logic 1
        };
        /// Pull resistor of the pin.
        enum Pull : std::int8_t {
            NO_PULL = 0,    ///< none
            PULL_UP = 1,    ///< pull-up
            PULL_DOWN = 2,  ///< pull-down
            BUS_KEEPER = 3  ///< bus keeper (holds the last level)
        };
        /// Drive strength of the pin, in milliamperes.
        enum Drive : std::int8_t {
            MA_2 = 2,   ///< 2 mA
            MA_4 = 4,   ///< 4 mA
            MA_8 = 8,   ///< 8 mA
            MA_12 = 12  ///< 12 mA
        };
        Mode mode = ALT_MODE_0;       ///< pin function
        Direction direction = INPUT;  ///< direction (plain GPIO)
        Level level = LOW;            ///< output level (plain GPIO output)
        Pull pull = NO_PULL;          ///< pull resistor
        Drive drive = MA_2;           ///< drive strength
        bool schmitt = false;         ///< Schmitt-trigger input
        bool slewFast = false;        ///< fast slew rate
        TAVK_MEMBER_LIST(GPIO, mode, direction, level, pull, drive, schmitt, slewFast)
    };

    /// Setup of one UART (the map key of BoardConfig::uart is the UART number).
    struct UART {
        std::int8_t tmp = 0;  ///< placeholder value, passed to the firmware as is
        TAVK_MEMBER_LIST(UART, tmp)
    };

    /// Setup of the camera on one socket (the map key of BoardConfig::camera).
    struct Camera {
        std::string name;                                   ///< camera name
        std::optional<CameraSensorType> sensorType;         ///< sensor kind, when set
        std::optional<CameraImageOrientation> orientation;  ///< image orientation, when set
        TAVK_MEMBER_LIST(Camera, name, sensorType, orientation)
    };

    /// Wiring of the IMU.
    struct IMU {
        std::int8_t bus = 0;        ///< bus number the IMU sits on
        std::int8_t interrupt = 0;  ///< GPIO number of its interrupt line
        std::int8_t wake = 0;       ///< GPIO number of its wake line
        std::int8_t csGpio = 0;     ///< GPIO number of its chip-select line
        std::int8_t boot = 0;       ///< GPIO number of its boot line
        std::int8_t reset = 0;      ///< GPIO number of its reset line
        TAVK_MEMBER_LIST(IMU, bus, interrupt, wake, csGpio, boot, reset)
    };

    /// The device offered to its USB host as a UVC (webcam) gadget.
    struct UVC {
        std::string cameraName;                              ///< name of the camera offered
        std::uint16_t width = 0;                             ///< frame width in pixels
        std::uint16_t height = 0;                            ///< frame height in pixels
        ImgFrame::Type frameType = ImgFrame::Type::YUV422i;  ///< pixel format of the frames
        bool enable = false;                                 ///< whether the gadget is on
        TAVK_MEMBER_LIST(UVC, cameraName, width, height, frameType, enable)
    };

    USB usb;                          ///< USB identity and speed
    Network network;                  ///< network settings
    std::vector<std::string> sysctl;  ///< system control settings for the device, one line each
    /// Device watchdog time-out in milliseconds; empty: not set.
    std::optional<std::uint32_t> watchdogTimeoutMs;
    /// Delay in milliseconds before the device watchdog starts; empty: not set.
    std::optional<std::uint32_t> watchdogInitialDelayMs;
    std::unordered_map<std::int8_t, GPIO> gpio;  ///< pin setup by GPIO number
    std::unordered_map<std::int8_t, UART> uart;  ///< setup by UART number
    std::optional<bool> pcieInternalClock;       ///< PCIe internal clock on or off; empty: not set
    std::optional<bool> usb3PhyInternalClock;    ///< USB 3 PHY internal clock on or off; empty: not set
    std::optional<bool> emmc;                    ///< eMMC storage on or off; empty: not set
    std::optional<std::string> logPath;          ///< file the device writes its log to; empty: not set
    std::optional<std::uint64_t> logSizeMax;     ///< largest size of that log file in bytes
    std::optional<LogLevel> logVerbosity;        ///< level of the device's log file
    std::optional<bool> logDevicePrints;         ///< whether the device's prints go to the log
    /// Whether the device is opened non-exclusively (set from DeviceBase::Config::nonExclusiveMode).
    bool nonExclusiveMode = false;
    std::unordered_map<CameraBoardSocket, Camera> camera;  ///< camera setup by socket
    std::optional<IMU> imu;                                ///< IMU wiring; empty: not set
    std::optional<UVC> uvc;                                ///< UVC gadget; empty: not set
    /// Default IMU extrinsics, keyed by name.
    std::unordered_map<std::string, Extrinsics> defaultImuExtr;
    /// Calibration record handed to the device at boot; empty: none.
    std::optional<EepromData> eepromData;

    TAVK_MEMBER_LIST(BoardConfig, usb, network, sysctl, watchdogTimeoutMs, watchdogInitialDelayMs, gpio, uart,
                     pcieInternalClock, usb3PhyInternalClock, emmc, logPath, logSizeMax, logVerbosity, logDevicePrints,
                     nonExclusiveMode, camera, imu, uvc, defaultImuExtr, eepromData)
};

// Range-checked strict JSON readers (the writers are the member-list ones). Each needs every
// key of its record and throws nlohmann::json's out_of_range for a number its member cannot
// hold, its type_error for a value of the wrong kind.

/// Reads a whole board configuration (strict: every key needed, numbers range-checked).
TAVK_API void from_json(const nlohmann::json& j, BoardConfig& config);
/// Reads the USB record (strict, range-checked).
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::USB& usb);
/// Reads the network record (strict, range-checked).
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::Network& network);
/// Reads one GPIO pin's record (strict, range-checked).
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::GPIO& gpio);
/// Reads one UART's record (strict, range-checked).
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::UART& uart);
/// Reads one socket's camera record (strict).
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::Camera& camera);
/// Reads the IMU wiring (strict, range-checked).
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::IMU& imu);
/// Reads the UVC gadget record (strict, range-checked).
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::UVC& uvc);

/// Boot block: fixed preamble, then one record (load address, word count, kind tag, djb2
/// checksum, payload size) and the payload padded to whole 32-bit words. Throws
/// std::length_error for a payload beyond 262,128 bytes (the word count is 16 bits).
TAVK_API std::vector<std::uint8_t> createBootBlock(const std::vector<std::uint8_t>& payload, std::uint32_t loadAddress,
                                          std::uint32_t kindTag);

/// Device memory address the board configuration's boot block loads to.
inline constexpr std::uint32_t BOARD_CONFIG_LOAD_ADDRESS = 0x78010000;
/// Kind tag of the board configuration's boot block.
inline constexpr std::uint32_t BOARD_CONFIG_KIND_TAG = 0x21EA17E6;

}  // namespace tavk
