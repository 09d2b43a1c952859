// A pipeline's calibration settings: the multi-device calibration shared by its devices, and
// the automatic-calibration mode and world constraints its build reads.

#include <fmt/format.h>

#include <stdexcept>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/beta/LocalCalibration.hpp"
#include "tavk/beta/MultiDeviceCalibrationHandler.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

using MultiDeviceList = std::optional<std::vector<MultiDeviceExtrinsics>>;

// The copy is made while the lock is held, so a concurrent setter cannot change it halfway. The
// mutex is not recursive: code that already holds it must read the field directly.
GlobalProperties PipelineImpl::getGlobalProperties() const {
    std::lock_guard<std::mutex> lock(multiDeviceMutex);
    return globalProperties;
}

// Replaces the whole struct, its multiDeviceCalibration field included, and only in memory.
// applyMultiDeviceCalibration() is the path that validates a list and sends it to devices.
void PipelineImpl::setGlobalProperties(const GlobalProperties& properties) {
    std::lock_guard<std::mutex> lock(multiDeviceMutex);
    globalProperties = properties;
}

void PipelineImpl::setMultiDeviceCalibration(const std::vector<MultiDeviceExtrinsics>& extrinsics) {
    applyMultiDeviceCalibration(extrinsics);
}

void PipelineImpl::clearMultiDeviceCalibration() {
    applyMultiDeviceCalibration(std::nullopt);
}

MultiDeviceList PipelineImpl::getMultiDeviceCalibration() const {
    std::lock_guard<std::mutex> lock(multiDeviceMutex);
    return globalProperties.multiDeviceCalibration;
}

// Sets or, with an empty optional, clears the calibration as one step: either each assigned device
// accepts it and it is stored, or the stored value stays and the devices already reached are asked
// to go back. The lock is held during the device calls, so those must not re-enter these accessors
// on the same thread.
void PipelineImpl::applyMultiDeviceCalibration(const MultiDeviceList& extrinsics) {
    // The graph's own checks come first and change nothing when they fail.
    std::optional<beta::MultiDeviceCalibrationHandler> handler;
    if (extrinsics) handler.emplace(*extrinsics);

    std::lock_guard<std::mutex> lock(multiDeviceMutex);
    // Before the build no device is contacted; the value is just kept in the global properties.
    if (!built) {
        globalProperties.multiDeviceCalibration = extrinsics;
        return;
    }

    // ids[i] belongs to devices[i], and the loops below rely on the two lists sharing an order.
    const auto devices = getAllAssignedDevices();
    std::vector<std::string> ids;
    ids.reserve(devices.size());
    for (const auto& device : devices) ids.push_back(device->getDeviceInfo().getDeviceId());

    // Every device the graph names must agree on its origin camera before any device hears of it.
    if (handler) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // A device the graph does not name skips this check, yet it still receives the
            // calibration in the loop further down.
            if (!handler->getDeviceSocket(ids[i])) continue;
            std::optional<EepromData> own;
            if (devices[i]->isCalibrationAvailable()) own = devices[i]->getCalibration().getEepromData();
            handler->validateLocalOrigin(ids[i], beta::describeLocalCalibration(own, devices[i]->getPlatform()));
        }
    }

    const MultiDeviceList previous = globalProperties.multiDeviceCalibration;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        try {
            devices[i]->setMultiDeviceCalibration(extrinsics);
        } catch (const std::exception& refused) {
            std::string unconfirmed;
            // The refusing device is included, as it may have applied part of the change. With
            // three devices where the second refuses (i = 1), devices 0 and 1 are restored and
            // device 2 was never touched. A failed restore is logged and the loop goes on.
            for (std::size_t j = 0; j <= i; ++j) {
                try {
                    devices[j]->setMultiDeviceCalibration(previous);
                } catch (const std::exception& e) {
                    logger::warn("Failed to restore previous multi-device calibration on device '{}': {}", ids[j],
                                 e.what());
                    // Only the refusing device's failed restore reaches the error text; for the
                    // others the log entry is the sole trace.
                    if (j == i) unconfirmed = " (its multi-device calibration state could not be confirmed)";
                }
            }
            throw std::runtime_error(fmt::format("Failed to set multi-device calibration on device '{}': {}{}", ids[i],
                                                 refused.what(), unconfirmed));
        }
    }
    // Reached only after each device has accepted, so the stored value never runs ahead of them.
    globalProperties.multiDeviceCalibration = extrinsics;
}

void PipelineImpl::setAutoCalibrationMode(PipelineAutoCalibrationMode mode) {
    if (built) throw std::runtime_error("Cannot change auto calibration mode once the pipeline is built.");
    autoCalibrationMode = mode;
    // Records that a mode was chosen explicitly, even if it equals the one already held.
    autoCalibrationModeSet = true;
}

void PipelineImpl::setAutoCalibrationWorldConstraints(const WorldConstraints& constraints) {
    if (built) throw std::runtime_error("Cannot change the auto calibration world constraints once the pipeline is built.");
    // Both checks come before the assignment, so rejected constraints leave the earlier ones in
    // place.
    constraints.validate();
    if (constraints.empty()) {
        throw std::invalid_argument(
            "Pipeline::setAutoCalibrationWorldConstraints: at least one marker or socket distance is required");
    }
    autoCalibrationConstraints = constraints;
}

void PipelineImpl::clearAutoCalibrationWorldConstraints() {
    if (built) throw std::runtime_error("Cannot change the auto calibration world constraints once the pipeline is built.");
    autoCalibrationConstraints.reset();
}

// Returns the left camera first and the right one second; either can be null. Both are null
// without a device, or when the device reports no stereo pair or more than one, since the choice
// would then be ambiguous.
std::pair<std::shared_ptr<node::Camera>, std::shared_ptr<node::Camera>> PipelineImpl::getStereoPair(
    const std::shared_ptr<Device>& device) const {
    std::pair<std::shared_ptr<node::Camera>, std::shared_ptr<node::Camera>> result;
    if (!device) return result;
    const auto pairs = device->getStereoPairs();
    if (pairs.size() != 1) return result;
    for (const auto& node : getAllNodes()) {
        if (node->getName() != std::string(node::Camera::NAME)) continue;
        // The name alone does not prove the type, so a node of another class with the same name
        // fails the cast and is skipped.
        const auto camera = std::dynamic_pointer_cast<node::Camera>(node);
        if (!camera || camera->getDevice() != device) continue;
        const auto socket = camera->getBoardSocket();
        // If only the right socket has a camera node, the result is {null, camera}. If several
        // nodes use one socket, the last one visited is kept.
        if (socket == pairs.front().left) result.first = camera;
        if (socket == pairs.front().right) result.second = camera;
    }
    return result;
}

// Goes by node name, not by type, and either of the two names is enough, at whatever depth
// getAllNodes() lists the node.
bool PipelineImpl::hasVernierFit() const {
    for (const auto& node : getAllNodes()) {
        const std::string name = node->getName();
        if (name == "VernierFit" || name == "AutoCalibration") return true;
    }
    return false;
}

}  // namespace tavk
