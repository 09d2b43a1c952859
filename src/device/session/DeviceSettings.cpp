// Device settings: one device call each (checked, or with the answer ignored), plus the
// host-side level of the session's printing.
#include "device/session/DeviceBaseImpl.hpp"
#include "record/holistic/HolisticReplay.hpp"

namespace tavk {

using namespace std::chrono;

void DeviceBase::setCameraTuningBlob(const std::string& assetUri, std::uint32_t size) {
    pimpl->rpcCall("setCameraTuningBlob", assetUri, size);
}

void DeviceBase::setCameraSocketTuningBlob(CameraBoardSocket socket, const std::string& assetUri, std::uint32_t size) {
    setCameraSocketTuningBlobs({{socket, {assetUri, size}}});
}

void DeviceBase::setCameraSocketTuningBlobs(
    const std::map<CameraBoardSocket, std::tuple<std::string, std::uint32_t>>& blobs) {
    pimpl->rpcCall("setCameraSocketTuningBlobs", blobs);
}

std::tuple<bool, std::string> DeviceBase::setExternalFrameSyncRole(ExternalFrameSyncRole role) {
    return pimpl->rpcCallChecked<std::tuple<bool, std::string>>("setExternalFrameSyncRole", role);
}

void DeviceBase::setExternalStrobeEnable(CameraBoardSocket exposureMaster) {
    pimpl->rpcCallCheckedVoid("setExternalStrobeEnableExposureMaster", exposureMaster);
}

void DeviceBase::setExternalStrobeEnable(bool enable) {
    pimpl->rpcCallCheckedVoid("setExternalStrobeEnable", enable);
}

std::tuple<bool, std::string> DeviceBase::setExternalStrobeRelativeLimits(float first, float second) {
    return pimpl->rpcCallChecked<std::tuple<bool, std::string>>("setExternalStrobeRelativeLimits", first, second);
}

bool DeviceBase::setIrFloodLightIntensity(float intensity, int mask) {
    return pimpl->rpcCallChecked<bool>("setIrFloodLightBrightness", intensity, mask, true);
}

bool DeviceBase::setIrLaserDotProjectorIntensity(float intensity, int mask) {
    return pimpl->rpcCallChecked<bool>("setIrLaserDotProjectorBrightness", intensity, mask, true);
}

void DeviceBase::setLogLevel(LogLevel level) {
    pimpl->rpcCallCheckedVoid("setLogLevel", level);
}

void DeviceBase::setNodeLogLevel(std::int64_t nodeId, LogLevel level) {
    pimpl->rpcCallCheckedVoid("setNodeLogLevel", nodeId, level);
}

void DeviceBase::setProperties(const DeviceProperties& properties) {
    pimpl->rpcCall("setProperties", properties);
}

void DeviceBase::setSippBufferSize(int size) {
    pimpl->rpcCall("setSippBufferSize", size);
}

void DeviceBase::setSippDmaBufferSize(int size) {
    pimpl->rpcCall("setSippDmaBufferSize", size);
}

void DeviceBase::setSystemInformationLoggingRate(float rateHz) {
    pimpl->rpcCallCheckedVoid("setSystemInformationLoggingRate", rateHz);
}

void DeviceBase::setTimesync(milliseconds period, int numSamples, bool random) {
    if (period < 10ms) throw std::invalid_argument("Period must be greater or equal than 10ms");
    pimpl->rpcCallCheckedVoid("setTimesync", static_cast<std::int64_t>(period.count()), numSamples, random);
}

void DeviceBase::setTimesync(bool enable) {
    if (enable) {
        setTimesync(5000ms, 10, true);
    } else {
        setTimesync(1000ms, 0, false);
    }
}

void DeviceBase::setZiprailChunkSize(int sizeBytes) {
    pimpl->rpcCallCheckedVoid("setZiprailChunkSize", sizeBytes);
}

void DeviceBase::setZiprailRateLimit(int maxRateBytesPerSecond, int burstSize, int waitUs) {
    pimpl->rpcCall("setZiprailRateLimit", maxRateBytesPerSecond, burstSize, waitUs);
}

bool DeviceBase::startIMUFirmwareUpdate(bool forceUpdate) {
    return pimpl->rpcCallChecked<bool>("startIMUFirmwareUpdate", forceUpdate);
}

void DeviceBase::mockCameraFeatures(const std::filesystem::path& recordingPath) {
    if (recordingPath.empty() || pimpl->cameraFeaturesMocked) return;
    pimpl->cameraFeaturesMocked = utility::mockCameraFeatures(*this, recordingPath);
    if (pimpl->cameraFeaturesMocked) {
        std::lock_guard<std::mutex> lock(pimpl->mockedRecordingMutex);
        pimpl->mockedRecording = recordingPath;
    }
}

void DeviceBase::overrideCameraFeatures(const std::vector<CameraFeatures>& features, const std::string& imuName) {
    pimpl->rpcCall("overrideCameraFeatures", features, imuName);
}

void DeviceBase::setLogOutputLevel(LogLevel level) {
    pimpl->setLogLevel(level);
}

int DeviceBase::addLogCallback(std::function<void(LogMessage)> callback) {
    return pimpl->logCallbacks.add(std::move(callback));
}

bool DeviceBase::removeLogCallback(int callbackId) {
    return pimpl->logCallbacks.remove(callbackId);
}

void DeviceBase::setMaxReconnectionAttempts(int maxAttempts, std::function<void(ReconnectionStatus)> callback) {
    pimpl->maxReconnectionAttempts = maxAttempts;
    std::lock_guard<std::mutex> lock(pimpl->reconnectionCallbackMutex);
    pimpl->reconnectionCallback = std::move(callback);
}

}  // namespace tavk
