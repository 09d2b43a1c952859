#pragma once

#include "utility/InternalApi.hpp"

#include <spdlog/logger.h>

#include <memory>
#include <string>

#include "tavk/common/LogMessage.hpp"

namespace tavk {

/// The session logger "host": a logger that can also emit a device's log record as a complete
/// record of its own (the device's source as logger name, its time, level and colour range).
class TAVK_INTERNAL_API DeviceLogger : public spdlog::logger {
public:
    DeviceLogger(std::string name, spdlog::sink_ptr sink) : spdlog::logger(std::move(name), std::move(sink)) {}

    void logDeviceMessage(const LogMessage& message);
};

/// The logging library's level of a device log level; unknown values are warnings.
TAVK_INTERNAL_API spdlog::level::level_enum deviceLevelToSpdlog(LogLevel level);

}  // namespace tavk
