// The AutoCalibration nodes a build inserts: one per device whose calibration covers the stereo
// pair its Camera nodes use, kept from flashing a calibration over an EEPROM that already holds
// a different one.

#include <cmath>
#include <exception>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/node/AutoCalibration.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

namespace {

// Tells whether the calibration covers both cameras and the transform between them. A null
// calibration counts as unusable, so the caller can pass the result of tryGetCalibration
// unchecked.
bool usableStereoPair(const std::shared_ptr<CalibrationHandler>& calibration, const node::Camera& left,
                      const node::Camera& right) {
    if (!calibration) return false;
    const auto l = left.getBoardSocket();
    const auto r = right.getBoardSocket();
    if (!calibration->hasCameraCalibration(l) || !calibration->hasCameraCalibration(r)) return false;
    // The getters are called for their exceptions alone and their results dropped: data that
    // cannot be read for either socket, or no extrinsics from left to right, rules the pair out.
    try {
        calibration->getDefaultIntrinsics(l);
        calibration->getDefaultIntrinsics(r);
        calibration->getCameraExtrinsics(l, r, false, LengthUnit::CENTIMETER);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Compares one socket by presence, distortion model and distortion coefficients.
bool differAt(const CalibrationHandler& runtime, const CalibrationHandler& factory, CameraBoardSocket socket) {
    const bool inRuntime = runtime.hasCameraCalibration(socket);
    const bool inFactory = factory.hasCameraCalibration(socket);
    if (inRuntime != inFactory) return true;
    // Missing on both sides counts as equal; the getters below run only when both sides have the
    // socket.
    if (!inRuntime) return false;
    if (runtime.getDistortionModel(socket) != factory.getDistortionModel(socket)) return true;
    const auto a = runtime.getDistortionCoefficients(socket);
    const auto b = factory.getDistortionCoefficients(socket);
    if (a.size() != b.size()) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The tolerance absorbs rounding: coefficients 0.1 and 0.1000005 count as equal, 0.1 and
        // 0.100002 as different.
        if (std::fabs(a[i] - b[i]) > 1e-6) return true;
    }
    return false;
}

// Whether flashing stays allowed: the calibration the node would write over must be the one the
// device runs with, on both stereo sockets.
bool flashIsSafe(Device& device, CameraBoardSocket left, CameraBoardSocket right) {
    try {
        const auto runtime = device.tryGetCalibration();
        // Without a runtime calibration there is nothing that could differ from the EEPROM, so
        // flashing stays allowed.
        if (!runtime) return true;
        const auto factory = device.readFactoryCalibration();
        bool compared = false;
        for (const auto socket : {left, right}) {
            // AUTO names no actual socket to look up. If both cameras are still on AUTO, nothing
            // gets compared and flashing is turned off below.
            if (socket == CameraBoardSocket::AUTO) continue;
            compared = true;
            if (differAt(*runtime, factory, socket)) {
                logger::info(
                    "AutoCalibration build-time flash safety: runtime calibration differs from EEPROM on socket {}. "
                    "Disabling flashCalibration.",
                    static_cast<int>(socket));
                return false;
            }
        }
        if (!compared) {
            logger::info(
                "AutoCalibration build-time flash safety: no valid stereo sockets to compare. Disabling "
                "flashCalibration.");
            return false;
        }
        // Reached when at least one socket was compared and none differed. A failed read lands in
        // the handler and turns flashing off, so doubt never leads to a write.
        return true;
    } catch (const std::exception& e) {
        logger::info(
            "AutoCalibration build-time flash safety: failed to read EEPROM calibration ({}). Disabling "
            "flashCalibration.",
            e.what());
        return false;
    }
}

}  // namespace

// Handles each device by itself: one without a calibration or a usable stereo pair is skipped, and
// the others still get their node.
void PipelineImpl::insertAutoCalibrationNodes(PipelineAutoCalibrationMode mode) {
    for (const auto& device : getAllAssignedDevices()) {
        if (!device->tryGetCalibration()) {
            logger::info("Device {} has no valid initial calibration. Skipping autocalibration.",
                         device->getDeviceInfo().getDeviceId());
            continue;
        }
        const auto [left, right] = getStereoPair(device);
        // Either camera may be null when the device has no stereo pair, so both are checked before
        // being dereferenced.
        if (!left || !right || !usableStereoPair(device->tryGetCalibration(), *left, *right)) continue;

        auto node = create<node::AutoCalibration>(device);
        node->build(left, right);
        logger::info("AutoCalibration is initialized");
        if (autoCalibrationConstraints) {
            node->setWorldConstraints(*autoCalibrationConstraints);
            logger::info("AutoCalibration uses world constraints ({} marker distances, {} socket distances)",
                         autoCalibrationConstraints->markerDistances.size(),
                         autoCalibrationConstraints->socketDistances.size());
        }

        // A reference into the node's own initial config, so the assignments below take effect on
        // the node.
        auto& config = *node->initialConfig;
        bool flash = config.flashCalibration;
        // The check can turn flashing off but never on, and the EEPROM is not read for a config
        // that does not flash.
        if (flash) flash = flashIsSafe(*device, left->getBoardSocket(), right->getBoardSocket());
        config.flashCalibration = flash;
        // Any mode other than CONTINUOUS becomes ON_START. PipelineImpl::build calls this only
        // with an active mode, so OFF does not get here.
        config.mode = mode == PipelineAutoCalibrationMode::CONTINUOUS ? AutoCalibrationConfig::Mode::CONTINUOUS
                                                                      : AutoCalibrationConfig::Mode::ON_START;
    }
}

}  // namespace tavk
