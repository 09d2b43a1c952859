#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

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

    // Telemetry ids of the session.
    /// The pipeline id the session reports in its events; empty when none or an empty one is set.
    std::optional<std::string> getActiveTelemetryPipelineId() const;
    void setActiveTelemetryPipelineId(const std::string& pipelineId);
    /// The anonymous id the device reported, else the rotating temporary id of its device id.
    std::string getTemporaryTelemetryDeviceId() const;

protected:
    /// The device id and the anonymous telemetry id the device reported (empty: none).
    void setTelemetryIdentity(const std::string& deviceId, const std::string& anonymousId);

private:
    struct TelemetryIds;
    mutable std::shared_ptr<TelemetryIds> telemetryIds;
    TelemetryIds& ensureTelemetryIds() const;
};

}  // namespace tavk
