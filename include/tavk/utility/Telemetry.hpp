#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace tavk {
class DeviceBase;
class PipelineImpl;
}  // namespace tavk

namespace tavk::utility {

/// Usage telemetry of the library: anonymous usage events queued on disk and uploaded in the
/// background. On unless TARVIK_TELEMETRY is "0", "false", "off" or "no". Never reports its
/// own failures to the caller.
class TAVK_API Telemetry {
public:
    /// Adds counters to the properties of a "tarvik_ping" event.
    using AggregateCallback = std::function<void(nlohmann::json& properties)>;

    /// The process-wide instance.
    static Telemetry& getInstance();

    /// Starts the ping worker and queues "tarvik_load"; runs once per process.
    void init();

    /// False when TARVIK_TELEMETRY switches it off.
    static bool isTelemetryEnabled();
    /// Sets the "uses_python" flag the usage events carry.
    static void setTelemetryUsesPython(bool usesPython);
    /// The rotating pseudonymous id that stands for `deviceId` in events.
    static std::string getTemporaryTelemetryDeviceId(const std::string& deviceId);

    /// Queues an event `name` with `properties`; nothing when telemetry is off.
    void event(std::string name, nlohmann::json properties);
    /// Adds "device_id" (and the device's active "pipeline_id") unless given.
    void event(const DeviceBase& device, std::string name, nlohmann::json properties);
    /// Adds the pipeline's "pipeline_id" unless given.
    void event(const PipelineImpl& pipeline, std::string name, nlohmann::json properties);

    /// Callbacks that add counters to every "tarvik_ping" event; 0 for an empty callback.
    std::uint64_t addAggregateMetrics(AggregateCallback callback);
    /// Removes a callback added by addAggregateMetrics.
    void removeAggregateMetrics(std::uint64_t id);

    Telemetry(const Telemetry&) = delete;
    Telemetry& operator=(const Telemetry&) = delete;

private:
    Telemetry();
    ~Telemetry();
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::utility
