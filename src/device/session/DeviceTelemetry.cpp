// Telemetry identity of a session: the device's ids and the pipeline its events name.

#include "device/session/DeviceBaseImpl.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/utility/Telemetry.hpp"

namespace tavk {

void DeviceBase::setActiveTelemetryPipelineId(const std::string& pipelineId) {
    std::lock_guard<std::mutex> lock(pimpl->activeTelemetryPipelineIdMutex);
    pimpl->activeTelemetryPipelineId = pipelineId;
}

std::string DeviceBase::getTemporaryTelemetryDeviceId() const {
    std::string deviceId;
    {
        std::lock_guard<std::mutex> lock(pimpl->activeTelemetryPipelineIdMutex);
        if (!pimpl->telemetryAnonymousId.empty()) return pimpl->telemetryAnonymousId;
        deviceId = pimpl->telemetryDeviceId;
    }
    // Without an id of the device's own, the rotating stand-in for its device id: the raw id
    // never leaves the process.
    if (deviceId.empty()) deviceId = getDeviceInfo().getDeviceId();
    return utility::Telemetry::getTemporaryTelemetryDeviceId(deviceId);
}

void DeviceBase::setTelemetryIdentity(const std::string& deviceId, const std::string& anonymousId) {
    std::lock_guard<std::mutex> lock(pimpl->activeTelemetryPipelineIdMutex);
    pimpl->telemetryDeviceId = deviceId;
    pimpl->telemetryAnonymousId = anonymousId;
}

}  // namespace tavk
