#include <mutex>

#include "tavk/device/DeviceBase.hpp"
#include "tavk/utility/Telemetry.hpp"

namespace tavk {

struct DeviceBase::TelemetryIds {
    mutable std::mutex mutex;
    std::string deviceId;
    std::string anonymousId;
    std::string activePipelineId;
};

DeviceBase::TelemetryIds& DeviceBase::ensureTelemetryIds() const {
    // Made on first use: the record's type is private to this file.
    static std::mutex creation;
    std::lock_guard lock(creation);
    if (!telemetryIds) telemetryIds = std::make_shared<TelemetryIds>();
    return *telemetryIds;
}

std::optional<std::string> DeviceBase::getActiveTelemetryPipelineId() const {
    auto& ids = ensureTelemetryIds();
    std::lock_guard lock(ids.mutex);
    if (ids.activePipelineId.empty()) return std::nullopt;
    return ids.activePipelineId;
}

void DeviceBase::setActiveTelemetryPipelineId(const std::string& pipelineId) {
    auto& ids = ensureTelemetryIds();
    std::lock_guard lock(ids.mutex);
    ids.activePipelineId = pipelineId;
}

std::string DeviceBase::getTemporaryTelemetryDeviceId() const {
    auto& ids = ensureTelemetryIds();
    std::string deviceId;
    {
        std::lock_guard lock(ids.mutex);
        if (!ids.anonymousId.empty()) return ids.anonymousId;
        deviceId = ids.deviceId;
    }
    return utility::Telemetry::getTemporaryTelemetryDeviceId(deviceId);
}

void DeviceBase::setTelemetryIdentity(const std::string& deviceId, const std::string& anonymousId) {
    auto& ids = ensureTelemetryIds();
    std::lock_guard lock(ids.mutex);
    ids.deviceId = deviceId;
    ids.anonymousId = anonymousId;
}

}  // namespace tavk
