#pragma once

#include <chrono>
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

    /// How long device searches wait: 10000 ms, or TARVIK_SEARCH_TIMEOUT in milliseconds.
    /// A value without a number logs a warning and keeps the default; one outside the int
    /// range throws std::out_of_range.
    static std::chrono::milliseconds getDefaultSearchTime();
};

}  // namespace tavk
