// Device-level settings a pipeline holds: board configurations, device properties, calibration,
// camera tuning blobs and global properties. Without a default device they are kept in the
// pipeline's own DeviceProperties until a device takes them over.

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/Device.hpp"

namespace tavk {

namespace {

// Base "camTuning" with a socket of value 2 gives "camTuning_2", so each socket has its own asset
// key.
std::string socketKey(const std::string& base, CameraBoardSocket socket) {
    return fmt::format("{}_{}", base, static_cast<int>(socket));
}

}  // namespace

// The default device's configuration lives in boardConfig and the others in a map by device. A
// device that was never configured gets a default-constructed BoardConfig.
BoardConfig PipelineImpl::getBoardConfig(const std::shared_ptr<Device>& device) const {
    // Throws on null, so a null argument cannot match an unset defaultDevice in the comparison
    // below.
    const auto checked = resolvePipelineDevice(device);
    if (checked == defaultDevice) return boardConfig;
    const auto found = deviceBoardConfigs.find(checked);
    return found != deviceBoardConfigs.end() ? found->second : BoardConfig{};
}

void PipelineImpl::setBoardConfig(const std::shared_ptr<Device>& device, const BoardConfig& config) {
    const auto checked = resolvePipelineDevice(device);
    if (checked == defaultDevice) {
        boardConfig = config;
    } else {
        // Replaces an earlier configuration of this device as a whole, without merging fields.
        deviceBoardConfigs[checked] = config;
    }
}

// Needs no device, which lets the constructor use it to create the default device. The overload
// below throws for a device that is not in the pipeline.
DeviceBase::Config PipelineImpl::getDeviceConfig() const {
    DeviceBase::Config config;
    config.openvinoVersion = OpenVINO::VERSION_UNIVERSAL;
    config.board = boardConfig;
    return config;
}

DeviceBase::Config PipelineImpl::getDeviceConfig(const std::shared_ptr<Device>& device) const {
    DeviceBase::Config config;
    config.openvinoVersion = OpenVINO::VERSION_UNIVERSAL;
    config.board = getBoardConfig(device);
    return config;
}

// Returns a copy, so changes to it reach the pipeline only through setDefaultDeviceProperties().
// The result is empty when there is neither a default device nor held properties.
std::optional<DeviceProperties> PipelineImpl::getDefaultDeviceProperties() const {
    if (defaultDevice) return defaultDevice->getProperties();
    if (propertiesInUse) return *propertiesInUse;
    return std::nullopt;
}

// A default device receives the properties whole. Without one they are merged into the held ones:
// calibration and the general tuning blob change only when given, and the other fields listed here
// are overwritten.
void PipelineImpl::setDefaultDeviceProperties(const DeviceProperties& properties) {
    if (defaultDevice) {
        defaultDevice->setProperties(properties);
        return;
    }
    if (!propertiesInUse) return;
    auto& held = *propertiesInUse;
    held.leonCssFrequencyHz = properties.leonCssFrequencyHz;
    held.leonMssFrequencyHz = properties.leonMssFrequencyHz;
    // The id moves together with the data it belongs to. When no calibration is given, both held
    // values stay as they were.
    if (properties.calibData) {
        held.calibData = properties.calibData;
        held.eepromId = properties.eepromId;
    }
    // The size tells whether a blob was given, and URI and size are taken as a pair.
    if (properties.cameraTuningBlobSize) {
        held.cameraTuningBlobSize = properties.cameraTuningBlobSize;
        held.cameraTuningBlobUri = properties.cameraTuningBlobUri;
    }
    // The per-socket maps are replaced whole, so a socket that is absent from the new properties
    // loses the blob held for it.
    held.cameraSocketTuningBlobSize = properties.cameraSocketTuningBlobSize;
    held.cameraSocketTuningBlobUri = properties.cameraSocketTuningBlobUri;
    held.ziprailChunkSize = properties.ziprailChunkSize;
    held.sippBufferSize = properties.sippBufferSize;
    held.sippDmaBufferSize = properties.sippDmaBufferSize;
}

// Redirects the held settings to an object the pipeline does not own. It must outlive every use
// through propertiesInUse, because only the pointer is kept.
void PipelineImpl::setDefaultDevicePropertiesRef(DeviceProperties* properties) {
    if (properties == nullptr) throw std::runtime_error("deviceProperties pointer cannot be null.");
    propertiesInUse = properties;
}

DeviceProperties PipelineImpl::getDeviceProperties(const std::shared_ptr<Device>& device) const {
    return resolvePipelineDevice(device)->getProperties();
}

void PipelineImpl::setDeviceProperties(const std::shared_ptr<Device>& device, const DeviceProperties& properties) {
    resolvePipelineDevice(device)->setProperties(properties);
}

// Throws when no calibration is held, where getEepromData() returns an empty optional. A caller
// that can do without calibration should use that one or ask isCalibrationDataAvailable() first.
CalibrationHandler PipelineImpl::getCalibrationData() const {
    if (defaultDevice) return defaultDevice->getCalibration();
    std::lock_guard<std::mutex> lock(calibrationMutex);
    if (!propertiesInUse || !propertiesInUse->calibData) {
        throw std::runtime_error("No default device properties set in pipeline");
    }
    return CalibrationHandler(*propertiesInUse->calibData);
}

// Goes through setEepromData(), so the id also advances for held properties.
void PipelineImpl::setCalibrationData(const CalibrationHandler& handler) {
    setEepromData(handler.getEepromData());
}

std::optional<EepromData> PipelineImpl::getEepromData() const {
    if (defaultDevice) {
        // The device may have no calibration, which is passed on as an empty result.
        const auto calibration = defaultDevice->tryGetCalibration();
        if (!calibration) return std::nullopt;
        return calibration->getEepromData();
    }
    std::lock_guard<std::mutex> lock(calibrationMutex);
    if (!propertiesInUse) return std::nullopt;
    return propertiesInUse->calibData;
}

// An empty optional is a valid argument: on held properties it clears the calibration. With
// neither a device nor held properties the call has no effect.
void PipelineImpl::setEepromData(const std::optional<EepromData>& data) {
    if (defaultDevice) {
        defaultDevice->setCalibration(data);
        return;
    }
    std::lock_guard<std::mutex> lock(calibrationMutex);
    if (!propertiesInUse) return;
    propertiesInUse->calibData = data;
    // Every write advances the id, also one that stores equal data or clears it. A reader that saw
    // 4 and now gets 5 from getEepromId() knows the calibration was written in between.
    propertiesInUse->eepromId += 1;
}

std::uint32_t PipelineImpl::getEepromId() const {
    if (defaultDevice) return defaultDevice->getProperties().eepromId;
    std::lock_guard<std::mutex> lock(calibrationMutex);
    // Without a device or held properties the id reads as 0.
    return propertiesInUse ? propertiesInUse->eepromId : 0;
}

bool PipelineImpl::isCalibrationDataAvailable() const {
    if (defaultDevice) return defaultDevice->isCalibrationAvailable();
    std::lock_guard<std::mutex> lock(calibrationMutex);
    return propertiesInUse && propertiesInUse->calibData.has_value();
}

// The file goes into the pipeline's asset manager, and the device or the held properties receive
// only its relative URI and size. The asset is stored even when there is nowhere to record them.
void PipelineImpl::setCameraTuningBlobPath(const std::filesystem::path& path) {
    const auto asset = assetManager.set("camTuning", path, 64);
    const auto uri = asset->getRelativeUri();
    const auto size = static_cast<std::uint32_t>(asset->getSize());
    if (defaultDevice) {
        defaultDevice->setCameraTuningBlob(uri, size);
    } else if (propertiesInUse) {
        propertiesInUse->cameraTuningBlobUri = uri;
        propertiesInUse->cameraTuningBlobSize = size;
    }
}

void PipelineImpl::setCameraTuningBlobPath(CameraBoardSocket socket, const std::filesystem::path& path) {
    // The socket is part of the key, so blobs for different sockets and the general blob stay
    // apart in the same asset manager.
    const auto asset = assetManager.set(socketKey("camTuning", socket), path, 64);
    const auto uri = asset->getRelativeUri();
    const auto size = static_cast<std::uint32_t>(asset->getSize());
    if (defaultDevice) {
        defaultDevice->setCameraSocketTuningBlob(socket, uri, size);
    } else if (propertiesInUse) {
        propertiesInUse->cameraSocketTuningBlobUri[socket] = uri;
        propertiesInUse->cameraSocketTuningBlobSize[socket] = size;
    }
}

void PipelineImpl::setCameraTuningBlobPath(const std::shared_ptr<Device>& device, const std::filesystem::path& path) {
    // Checked before the asset is stored, so a null or foreign device throws and leaves no asset
    // behind.
    const auto checked = resolvePipelineDevice(device);
    // All devices share one asset manager, so the device id keeps their blobs apart.
    const auto key = "camTuning_" + checked->getDeviceInfo().getDeviceId();
    const auto asset = assetManager.set(key, path, 64);
    checked->setCameraTuningBlob(asset->getRelativeUri(), static_cast<std::uint32_t>(asset->getSize()));
}

void PipelineImpl::setCameraTuningBlobPath(const std::shared_ptr<Device>& device, CameraBoardSocket socket,
                                           const std::filesystem::path& path) {
    const auto checked = resolvePipelineDevice(device);
    // Device and socket both enter the key: id "A1" with socket value 2 gives "camTuning_A1_2".
    const auto key = socketKey("camTuning_" + checked->getDeviceInfo().getDeviceId(), socket);
    const auto asset = assetManager.set(key, path, 64);
    checked->setCameraSocketTuningBlob(socket, asset->getRelativeUri(), static_cast<std::uint32_t>(asset->getSize()));
}

// Goes to the default device if there is one, otherwise to the held properties. With neither, the
// value is dropped silently, as in the two setters that follow.
void PipelineImpl::setSippBufferSize(int size) {
    if (defaultDevice) {
        defaultDevice->setSippBufferSize(size);
    } else if (propertiesInUse) {
        propertiesInUse->sippBufferSize = static_cast<std::uint32_t>(size);
    }
}

void PipelineImpl::setSippDmaBufferSize(int size) {
    if (defaultDevice) {
        defaultDevice->setSippDmaBufferSize(size);
    } else if (propertiesInUse) {
        propertiesInUse->sippDmaBufferSize = static_cast<std::uint32_t>(size);
    }
}

void PipelineImpl::setZiprailChunkSize(int size) {
    if (defaultDevice) {
        defaultDevice->setZiprailChunkSize(size);
    } else if (propertiesInUse) {
        propertiesInUse->ziprailChunkSize = size;
    }
}

// The overloads that name a device never fall back to the default one or to held properties. A
// null or foreign device throws in resolvePipelineDevice().
void PipelineImpl::setSippBufferSize(const std::shared_ptr<Device>& device, int size) {
    resolvePipelineDevice(device)->setSippBufferSize(size);
}

void PipelineImpl::setSippDmaBufferSize(const std::shared_ptr<Device>& device, int size) {
    resolvePipelineDevice(device)->setSippDmaBufferSize(size);
}

void PipelineImpl::setZiprailChunkSize(const std::shared_ptr<Device>& device, int size) {
    resolvePipelineDevice(device)->setZiprailChunkSize(size);
}

}  // namespace tavk
