// Telemetry identity of a session: the device's ids and the pipeline its events name.

#include "cloud/telemetry/TmpIdsStore.hpp"
#include "device/session/DeviceBaseImpl.hpp"
#include "tavk/device/DeviceBase.hpp"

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
    // never leaves the process. It is resolved once and kept until it rotates.
    if (deviceId.empty()) deviceId = getDeviceInfo().getDeviceId();
    {
        std::lock_guard<std::mutex> lock(pimpl->activeTelemetryPipelineIdMutex);
        if (pimpl->temporaryIdOf == deviceId && utility::nowUnixMs() < pimpl->temporaryIdExpiresAtMs) {
            return pimpl->temporaryId;
        }
    }
    const auto resolved = utility::resolveTemporaryDeviceId(deviceId);
    std::lock_guard<std::mutex> lock(pimpl->activeTelemetryPipelineIdMutex);
    pimpl->temporaryIdOf = deviceId;
    pimpl->temporaryId = resolved.tmpDeviceId;
    pimpl->temporaryIdExpiresAtMs = resolved.expiresAtMs;
    return resolved.tmpDeviceId;
}

void DeviceBase::setTelemetryIdentity(const std::string& deviceId, const std::string& anonymousId) {
    std::lock_guard<std::mutex> lock(pimpl->activeTelemetryPipelineIdMutex);
    pimpl->telemetryDeviceId = deviceId;
    pimpl->telemetryAnonymousId = anonymousId;
}

}  // namespace tavk
