// One calibration cycle of the MultiDeviceCalibration node: set up from the first complete
// group, then one library sample per complete group.

#include <chrono>
#include <set>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "calibration/VrnfUtils.hpp"
#include "calibration/multidevice/MultiDeviceCalibrationImpl.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/utility/CvFrameView.hpp"
#include "tavk/utility/Matrix.hpp"
#include "vrnf/VernierFit.hpp"

namespace tavk::beta::node {

namespace {

using Matrix = std::vector<std::vector<float>>;

// Null both when the group has no message under the name and when that message is not an image
// frame.
std::shared_ptr<ImgFrame> frameOf(MessageGroup& group, const std::string& name) {
    return std::dynamic_pointer_cast<ImgFrame>(group.group[name]);
}

// Maps points from the frame of `from` to that of `to`, in metres. For equal sockets it returns
// the identity without consulting the calibration.
Matrix extrinsicsBetween(const CalibrationHandler& calibration, CameraBoardSocket from, CameraBoardSocket to) {
    if (from == to) return detail::identityTransform();
    return calibration.getCameraExtrinsics(from, to, false, LengthUnit::METER);
}

}  // namespace

// Drops what belongs to one cycle and keeps the registrations, distances, guesses, stereo pairs
// and explicit calibrations. It neither locks nor touches `state`: run() calls it with the mutex
// held and sets the state itself.
void MultiDeviceCalibration::Impl::clearCycle() {
    cycleCalibrations.clear();
    pairwiseTransforms.clear();
    vernierFit.reset();
    deviceHandles.clear();
    collectedSamples = 0;
    initialized = false;
    for (auto& camera : cameras) {
        camera.originSocket = CameraBoardSocket::AUTO;
        camera.width = 0;
        camera.height = 0;
        camera.transformation = ImgTransformation();
        camera.sensor.reset();
    }
}

// Null for a camera that is not registered, and also for a registered one until initializeCycle
// has created its sensor.
std::shared_ptr<vrnf::CameraSensorHandle> MultiDeviceCalibration::Impl::sensorOf(const std::string& deviceId,
                                                                                CameraBoardSocket socket) const {
    for (const auto& camera : cameras)
        if (camera.deviceId == deviceId && camera.socket == socket) return camera.sensor;
    return nullptr;
}

// Reads the configuration without locking, which works because the setters are refused while the
// node is COLLECTING. A failure may leave the cycle half filled; `initialized` then stays false,
// and the next START or RESET clears the rest.
bool MultiDeviceCalibration::Impl::initializeCycle(MessageGroup& group, std::string& error) {
    std::set<std::string> deviceIds;
    for (const auto& camera : cameras) deviceIds.insert(camera.deviceId);

    // Explicit calibrations win over what the devices report.
    cycleCalibrations = deviceCalibrations;
    std::vector<std::shared_ptr<Device>> live;
    for (const auto& [name, device] : node.inputs.getSourceDevices()) live.push_back(device);
    try {
        for (const auto& device : node.getParentPipeline().getDevices()) live.push_back(device);
    } catch (const std::runtime_error&) {
        // Not in a pipeline: only the Sync inputs' devices count.
    }
    for (const auto& device : live) {
        if (!device) continue;
        const auto id = device->getDeviceId();
        // Skips devices without registered cameras and those that already have a calibration. The
        // second test also covers a device listed twice, once by the Sync inputs and once by the
        // pipeline.
        if (deviceIds.count(id) == 0 || cycleCalibrations.count(id) != 0) continue;
        cycleCalibrations.emplace(id, device->getCalibration());
    }
    for (const auto& id : deviceIds) {
        if (cycleCalibrations.count(id) == 0) {
            error = "no explicit or live calibration is available for device " + id;
            return false;
        }
    }

    std::map<std::string, CameraBoardSocket> origins;
    for (auto& camera : cameras) {
        // The returned transform is thrown away; the call is made for the origin socket it writes.
        // Starting from AUTO, an origin that is not filled in fails the check below.
        CameraBoardSocket origin = CameraBoardSocket::AUTO;
        (void)cycleCalibrations.at(camera.deviceId).getExtrinsicsToOrigin(camera.socket, false, origin);
        if (!isConcreteSocket(origin)) {
            error = "device " + camera.deviceId + " has no concrete local calibration origin for " +
                    tavk::toString(camera.socket);
            return false;
        }
        camera.originSocket = origin;
        // emplace does not overwrite, so the origin kept for a device is that of its first
        // registered camera.
        origins.emplace(camera.deviceId, origin);
    }

    pairwiseTransforms.clear();
    for (const auto& guess : initialGuesses) {
        const auto& from = guess.fromDeviceId;
        const auto& to = guess.extrinsics.toDeviceId;
        // Only the devices must have registered cameras. The guess's own sockets may be others, as
        // their extrinsics come from the calibration.
        if (origins.count(from) == 0 || origins.count(to) == 0) {
            error = "initial guess " + from + " -> " + to + " references a device without registered cameras";
            return false;
        }
        // Origin of `from` -> guess's source camera -> guess's target camera -> origin of `to`.
        const Matrix a = extrinsicsBetween(cycleCalibrations.at(from), origins.at(from), guess.fromSocket);
        const Matrix b = extrinsicsBetween(cycleCalibrations.at(to), guess.extrinsics.toCameraSocket, origins.at(to));
        const Matrix m = matrix::toVecMatrix4x4(guess.extrinsics.getTransformationMatrix(false, LengthUnit::METER));
        // The product applies from right to left: a, then m, then b. With pure shifts along x of
        // 0.1, 1.0 and -0.2 m, the origin-to-origin transform shifts by 0.9 m.
        pairwiseTransforms.push_back({from, to, matrix::matMul(b, matrix::matMul(m, a))});
    }

    const auto registered = [&](const std::string& deviceId, CameraBoardSocket socket) {
        for (const auto& camera : cameras)
            if (camera.deviceId == deviceId && camera.socket == socket) return true;
        return false;
    };
    for (const auto& known : knownDistances) {
        // Checked when the cycle starts because the setters accept sockets that no camera has been
        // registered for yet.
        if (!registered(known.deviceA, known.socketA) || !registered(known.deviceB, known.socketB)) {
            error = "known-distance endpoints must both be registered cameras";
            return false;
        }
    }
    for (const auto& pair : stereoPairs) {
        if (!registered(pair.deviceId, pair.socketA) || !registered(pair.deviceId, pair.socketB)) {
            error = "explicit stereo-pair endpoints must both be registered cameras on device " + pair.deviceId;
            return false;
        }
    }

    // Size and transformation come from this first group only and describe the sensors for the
    // whole cycle, so the streams must keep them until it ends.
    for (auto& camera : cameras) {
        const auto frame = frameOf(group, camera.inputName);
        camera.width = frame->getWidth();
        camera.height = frame->getHeight();
        camera.transformation = frame->getTransformation();
    }

    vernierFit = std::make_unique<vrnf::VernierFit>();
    // One handle per device, shared by its sensors, so the library knows which cameras belong
    // together.
    for (const auto& id : deviceIds) deviceHandles[id] = vernierFit->addDevice();
    for (auto& camera : cameras) {
        // The pose comes from the calibration, but the lens model from the frame's transformation,
        // so that the intrinsics match the image as delivered.
        const Matrix e = extrinsicsBetween(cycleCalibrations.at(camera.deviceId), camera.originSocket, camera.socket);
        const auto t = matrix::extractTranslationVector(e);
        const auto handle = tavk::node::VrnfUtils::createVrnfCalibration(
            camera.transformation.getIntrinsicMatrix(), camera.transformation.getDistortionCoefficients(),
            matrix::extractRotationMatrix(e), {t.at(0), t.at(1), t.at(2)}, camera.transformation.getDistortionModel());
        camera.sensor = vernierFit->addSensor(deviceHandles.at(camera.deviceId), handle,
                                              vrnf::Resolution{camera.width, camera.height});
    }
    // Set last, so an early return or an exception above never leaves a half-built cycle marked as
    // ready.
    initialized = true;
    return true;
}

// Takes a group whole or not at all: the images are gathered first and passed on in a single call,
// so a missing or empty frame leaves the library without part of a sample.
bool MultiDeviceCalibration::Impl::loadCompleteGroup(MessageGroup& group, std::string& error) {
    std::vector<std::pair<std::shared_ptr<vrnf::CameraSensorHandle>, vrnf::ImageData>> images;
    images.reserve(cameras.size());
    for (const auto& camera : cameras) {
        const auto frame = frameOf(group, camera.inputName);
        if (!frame) {
            error = "the group lacks the frame of " + camera.inputName;
            return false;
        }
        const cv::Mat image = utility::getCvFrameView(*frame);
        if (image.empty()) {
            error = "the frame of " + camera.inputName + " is empty";
            return false;
        }
        images.emplace_back(camera.sensor, tavk::node::VrnfUtils::cvMatToImageData(image));
    }
    // The first registered camera's time stands for the whole group. The list is not empty, since
    // run() starts no cycle with fewer than two cameras.
    const auto first = frameOf(group, cameras.front().inputName);
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(first->getTimestamp().time_since_epoch()).count();
    // Keeps the low 32 bits of the nanoseconds, which wrap about every 4.29 s: 5,000,000,000
    // becomes 705,032,704.
    const auto timestamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(nanoseconds) & 0xFFFFFFFFu);
    const auto loaded = vernierFit->loadImages(images, timestamp);
    if (!loaded.passed()) {
        error = loaded.errorMessage();
        return false;
    }
    // Counted only after the library has accepted the images, as run() compares this number with
    // the wanted sample count.
    ++collectedSamples;
    return true;
}

}  // namespace tavk::beta::node
