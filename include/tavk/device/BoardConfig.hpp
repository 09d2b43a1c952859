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
    struct USB {
        std::uint16_t vid = 0x03E7;
        std::uint16_t pid = 0xF63B;
        std::uint16_t flashBootedVid = 0x03E7;
        std::uint16_t flashBootedPid = 0xF63D;
        UsbSpeed maxSpeed = UsbSpeed::SUPER;
        std::string productName;
        std::string manufacturer;
        TAVK_MEMBER_LIST(USB, vid, pid, flashBootedVid, flashBootedPid, maxSpeed, productName, manufacturer)
    };

    struct Network {
        std::uint16_t mtu = 0;
        bool ziprailTcpNoDelay = true;
        bool forceEnable = false;
        TAVK_MEMBER_LIST(Network, mtu, ziprailTcpNoDelay, forceEnable)
    };

    struct GPIO {
        enum Mode : std::int8_t {
            ALT_MODE_0 = 0,
            ALT_MODE_1,
            ALT_MODE_2,
            ALT_MODE_3,
            ALT_MODE_4,
            ALT_MODE_5,
            ALT_MODE_6,
            DIRECT
        };
        enum Direction : std::int8_t { INPUT = 0, OUTPUT = 1 };
        enum Level : std::int8_t { LOW = 0, HIGH = 1 };
        enum Pull : std::int8_t { NO_PULL = 0, PULL_UP = 1, PULL_DOWN = 2, BUS_KEEPER = 3 };
        enum Drive : std::int8_t { MA_2 = 2, MA_4 = 4, MA_8 = 8, MA_12 = 12 };
        Mode mode = ALT_MODE_0;
        Direction direction = INPUT;
        Level level = LOW;
        Pull pull = NO_PULL;
        Drive drive = MA_2;
        bool schmitt = false;
        bool slewFast = false;
        TAVK_MEMBER_LIST(GPIO, mode, direction, level, pull, drive, schmitt, slewFast)
    };

    struct UART {
        std::int8_t tmp = 0;
        TAVK_MEMBER_LIST(UART, tmp)
    };

    struct Camera {
        std::string name;
        std::optional<CameraSensorType> sensorType;
        std::optional<CameraImageOrientation> orientation;
        TAVK_MEMBER_LIST(Camera, name, sensorType, orientation)
    };

    struct IMU {
        std::int8_t bus = 0;
        std::int8_t interrupt = 0;
        std::int8_t wake = 0;
        std::int8_t csGpio = 0;
        std::int8_t boot = 0;
        std::int8_t reset = 0;
        TAVK_MEMBER_LIST(IMU, bus, interrupt, wake, csGpio, boot, reset)
    };

    struct UVC {
        std::string cameraName;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        ImgFrame::Type frameType = ImgFrame::Type::YUV422i;
        bool enable = false;
        TAVK_MEMBER_LIST(UVC, cameraName, width, height, frameType, enable)
    };

    USB usb;
    Network network;
    std::vector<std::string> sysctl;
    std::optional<std::uint32_t> watchdogTimeoutMs;
    std::optional<std::uint32_t> watchdogInitialDelayMs;
    std::unordered_map<std::int8_t, GPIO> gpio;
    std::unordered_map<std::int8_t, UART> uart;
    std::optional<bool> pcieInternalClock;
    std::optional<bool> usb3PhyInternalClock;
    std::optional<bool> emmc;
    std::optional<std::string> logPath;
    std::optional<std::uint64_t> logSizeMax;
    std::optional<LogLevel> logVerbosity;
    std::optional<bool> logDevicePrints;
    bool nonExclusiveMode = false;
    std::unordered_map<CameraBoardSocket, Camera> camera;
    std::optional<IMU> imu;
    std::optional<UVC> uvc;
    std::unordered_map<std::string, Extrinsics> defaultImuExtr;
    std::optional<EepromData> eepromData;

    TAVK_MEMBER_LIST(BoardConfig, usb, network, sysctl, watchdogTimeoutMs, watchdogInitialDelayMs, gpio, uart,
                     pcieInternalClock, usb3PhyInternalClock, emmc, logPath, logSizeMax, logVerbosity, logDevicePrints,
                     nonExclusiveMode, camera, imu, uvc, defaultImuExtr, eepromData)
};

// Range-checked strict JSON readers (the writers are the member-list ones).
TAVK_API void from_json(const nlohmann::json& j, BoardConfig& config);
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::USB& usb);
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::Network& network);
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::GPIO& gpio);
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::UART& uart);
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::Camera& camera);
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::IMU& imu);
TAVK_API void from_json(const nlohmann::json& j, BoardConfig::UVC& uvc);

/// Boot block: fixed preamble, then one record (load address, word count, kind tag, djb2
/// checksum, payload size) and the payload padded to whole 32-bit words. Throws
/// std::length_error for a payload beyond 262,128 bytes (the word count is 16 bits).
TAVK_API std::vector<std::uint8_t> createBootBlock(const std::vector<std::uint8_t>& payload, std::uint32_t loadAddress,
                                          std::uint32_t kindTag);

inline constexpr std::uint32_t BOARD_CONFIG_LOAD_ADDRESS = 0x78010000;
inline constexpr std::uint32_t BOARD_CONFIG_KIND_TAG = 0x21EA17E6;

}  // namespace tavk
