#pragma once

#include <optional>

#include "tavk/device/BoardConfig.hpp"
#include "tavk/device/OpenVINO.hpp"
#include "tavk/utility/LogLevel.hpp"

namespace tavk {

class DeviceBase {
public:
    /// Settings for opening a device.
    struct Config {
        OpenVINO::Version openvinoVersion = OpenVINO::VERSION_UNIVERSAL;
        BoardConfig board;
        bool nonExclusiveMode = false;
        std::optional<LogLevel> logOutputLevel;
        std::optional<LogLevel> deviceLogLevel;
        bool dangerousIrPowerOverride = false;
    };
};

}  // namespace tavk
