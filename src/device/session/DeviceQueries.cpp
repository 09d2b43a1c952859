// Read-only queries of a session: device calls and answers kept on the host.
#include <algorithm>

#include "device/session/DeviceBaseImpl.hpp"

namespace tavk {

DeviceInfo DeviceBase::getDeviceInfo() const {
    std::lock_guard<std::mutex> lock(pimpl->deviceInfoMutex);
    return pimpl->deviceInfo;
}

ZiprailProtocol_t DeviceBase::getProtocol() const {
    return getDeviceInfo().protocol;
}

Platform DeviceBase::getPlatform() const {
    switch (getDeviceInfo().platform) {
        case ZIP_RAIL_MYRIAD_X: return Platform::QRNC2;
        case ZIP_RAIL_QRNC3: return Platform::QRNC3;
        case ZIP_RAIL_QRNC4: return Platform::QRNC4;
        default: throw std::runtime_error("Unknown platform");
    }
}

std::string DeviceBase::getPlatformAsString() const {
    return platform2string(getPlatform());
}

DeviceState DeviceBase::getDeviceState() const {
    return pimpl->deviceState;
}

std::optional<Version> DeviceBase::getBootloaderVersion() const {
    return pimpl->bootloaderVersion;
}

LogLevel DeviceBase::getLogOutputLevel() const {
    return pimpl->getLogLevel();
}

ProfilingData DeviceBase::getProfilingData() const {
    return pimpl->currentConnection()->getProfilingData();
}

std::optional<std::string> DeviceBase::getActiveTelemetryPipelineId() const {
    std::lock_guard<std::mutex> lock(pimpl->activeTelemetryPipelineIdMutex);
    if (pimpl->activeTelemetryPipelineId.empty()) return std::nullopt;
    return pimpl->activeTelemetryPipelineId;
}

std::shared_ptr<ZiprailConnection> DeviceBase::getConnection() const {
    return pimpl->currentConnection();
}

std::vector<CameraBoardSocket> DeviceBase::getConnectedCameras(CameraSensorType type) {
    std::vector<CameraBoardSocket> sockets;
    for (const auto& camera : getConnectedCameraFeatures()) {
        const auto& types = camera.supportedTypes;
        if (std::find(types.begin(), types.end(), type) == types.end()) continue;
        if (std::find(sockets.begin(), sockets.end(), camera.socket) == sockets.end()) sockets.push_back(camera.socket);
    }
    return sockets;
}

std::string DeviceBase::getMxId() {
    return pimpl->rpcCallChecked<std::string>("getMxId");
}

std::string DeviceBase::getDeviceId() {
    return getMxId();
}

ChipTemperature DeviceBase::getChipTemperature() {
    return pimpl->rpcCallChecked<ChipTemperature>("getChipTemperature");
}

MemoryInfo DeviceBase::getCmxMemoryUsage() {
    return pimpl->rpcCallChecked<MemoryInfo>("getCmxUsage");
}

MemoryInfo DeviceBase::getDdrMemoryUsage() {
    return pimpl->rpcCallChecked<MemoryInfo>("getDdrUsage");
}

MemoryInfo DeviceBase::getLeonCssHeapUsage() {
    return pimpl->rpcCallChecked<MemoryInfo>("getLeonCssHeapUsage");
}

MemoryInfo DeviceBase::getLeonMssHeapUsage() {
    return pimpl->rpcCallChecked<MemoryInfo>("getLeonMssHeapUsage");
}

CpuUsage DeviceBase::getLeonCssCpuUsage() {
    return pimpl->rpcCallChecked<CpuUsage>("getLeonCssCpuUsage");
}

CpuUsage DeviceBase::getLeonMssCpuUsage() {
    return pimpl->rpcCallChecked<CpuUsage>("getLeonMssCpuUsage");
}

std::int64_t DeviceBase::getProcessMemoryUsage() {
    return pimpl->rpcCallChecked<std::int64_t>("getProcessMemoryUsage");
}

std::int64_t DeviceBase::getEmmcMemorySize() {
    return pimpl->rpcCallChecked<std::int64_t>("getEmmcMemorySize");
}

std::vector<CameraFeatures> DeviceBase::getConnectedCameraFeatures() {
    return pimpl->rpcCallChecked<std::vector<CameraFeatures>>("getConnectedCameraFeatures");
}

std::vector<CameraBoardSocket> DeviceBase::getConnectedCameras() {
    return pimpl->rpcCallChecked<std::vector<CameraBoardSocket>>("getConnectedCameras");
}

std::unordered_map<CameraBoardSocket, std::string> DeviceBase::getCameraSensorNames() {
    return pimpl->rpcCallChecked<std::unordered_map<CameraBoardSocket, std::string>>("getCameraSensorNames");
}

std::string DeviceBase::getConnectedIMU() {
    return pimpl->rpcCallChecked<std::string>("getConnectedIMU");
}

namespace {
Version versionOrZero(const std::string& text) {
    try {
        return Version(text);
    } catch (const std::exception&) {
        return Version(0, 0, 0);
    }
}
}  // namespace

Version DeviceBase::getIMUFirmwareVersion() {
    return versionOrZero(pimpl->rpcCallChecked<std::string>("getIMUFirmwareVersion"));
}

Version DeviceBase::getEmbeddedIMUFirmwareVersion() {
    return versionOrZero(pimpl->rpcCallChecked<std::string>("getEmbeddedIMUFirmwareVersion"));
}

std::tuple<bool, float> DeviceBase::getIMUFirmwareUpdateStatus() {
    return pimpl->rpcCallChecked<std::tuple<bool, float>>("getIMUFirmwareUpdateStatus");
}

std::vector<std::tuple<std::string, int, int>> DeviceBase::getIrDrivers() {
    return pimpl->rpcCallChecked<std::vector<std::tuple<std::string, int, int>>>("getIrDrivers");
}

std::vector<ConnectionInterface> DeviceBase::getConnectionInterfaces() {
    return pimpl->rpcCallChecked<std::vector<ConnectionInterface>>("getConnectionInterfaces");
}

ExternalFrameSyncRole DeviceBase::getExternalFrameSyncRole() {
    return pimpl->rpcCallChecked<ExternalFrameSyncRole>("getExternalFrameSyncRole");
}

std::vector<DeviceModelZoo> DeviceBase::getSupportedDeviceModels() {
    return pimpl->rpcCallChecked<std::vector<DeviceModelZoo>>("getSupportedDeviceModels");
}

UsbSpeed DeviceBase::getUsbSpeed() {
    return pimpl->rpcCallChecked<UsbSpeed>("getUsbSpeed");
}

int DeviceBase::getZiprailChunkSize() {
    return pimpl->rpcCallChecked<int>("getZiprailChunkSize");
}

float DeviceBase::getSystemInformationLoggingRate() {
    return pimpl->rpcCallChecked<float>("getSystemInformationLoggingRate");
}

LogLevel DeviceBase::getLogLevel() {
    return pimpl->rpcCallChecked<LogLevel>("getLogLevel");
}

LogLevel DeviceBase::getNodeLogLevel(std::int64_t nodeId) {
    return pimpl->rpcCallChecked<LogLevel>("getNodeLogLevel", nodeId);
}

std::string DeviceBase::getOSVersion() {
    return pimpl->rpcCallChecked<std::string>("getOSVersion");
}

int DeviceBase::getEthernetLinkSpeed() {
    return pimpl->rpcCallChecked<int>("getEthernetLinkSpeed", std::string());
}

int DeviceBase::getEthernetLinkDuplex() {
    return pimpl->rpcCall("getEthernetLinkDuplex").as<int>();
}

DeviceProperties DeviceBase::getProperties() {
    return pimpl->rpcCall("getProperties").as<DeviceProperties>();
}

bool DeviceBase::hasGPU() {
    if (getDeviceInfo().platform != ZIP_RAIL_QRNC4) return false;
    return pimpl->rpcCallChecked<bool>("hasGPU");
}

bool DeviceBase::isGpuStereoSupported() {
    return hasGPU();
}

bool DeviceBase::isNeuralDepthSupported() {
    return pimpl->rpcCallChecked<bool>("isNeuralDepthSupported");
}

bool DeviceBase::isPipelineRunning() {
    return pimpl->rpcCallChecked<bool>("isPipelineRunning");
}

}  // namespace tavk
