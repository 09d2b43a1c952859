/*
 * Configures a camera node and records the outputs an application asks for. build() picks a
 * connected socket, checks an optional sensor mode and marks the node built, which addRequest()
 * and several getters require. The request methods each fill an ImgFrameCapability and pass it to
 * addRequest(), which stores it under a running index that also names the dynamic output. The
 * getMaxRequested methods summarise those stored requests, and buildStage1() refuses outputs that
 * nobody consumes. A replayed video can take the sensor's place through setMockIsp().
 */
#include "tavk/pipeline/node/Camera.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "pipeline/node/camera/CameraSockets.hpp"
#include "record/video/VideoRecorder.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/host/Replay.hpp"
#include "utility/diagnostics/InternalError.hpp"

namespace tavk::node {

namespace {

constexpr const char* kNotBuiltForRequests = "Camera node must be built before requesting outputs from it";

// Full-view sensor modes larger than this are not offered as full-resolution outputs.
constexpr std::int32_t kMaxFullWidth = 5000;
constexpr std::int32_t kMaxFullHeight = 4000;

}  // namespace

// Host-side record of the requests. `index`, written as a decimal string, is the key into
// dynamicOutputs, which is how buildStage1() finds the output belonging to a request.
struct Camera::Impl {
    struct OutputRequest {
        std::int32_t index = 0;
        ImgFrameCapability capability;
    };
    std::int32_t nextIndex = 0;
    std::vector<OutputRequest> requests;
};

Camera::Camera() : Camera(std::shared_ptr<Device>()) {}

Camera::Camera(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)), pimpl(std::make_unique<Impl>()) {}

Camera::Camera(std::unique_ptr<CameraProperties> props)
    : DeviceNodeCRTP(std::move(props)), pimpl(std::make_unique<Impl>()) {
    // getProperties() copies the member back over the properties, so without this line the control
    // settings passed in would be lost on the first call.
    initialControl = properties.initialControl;
}

Camera::~Camera() = default;

std::shared_ptr<Camera> Camera::self() {
    // shared_from_this() needs a node already owned by a shared_ptr, so the chaining setters
    // cannot be used on a stack object.
    return std::static_pointer_cast<Camera>(shared_from_this());
}

// Binds the node to one connected sensor. `built` is set last, so a throw from any check leaves
// the node unbuilt and build() can be called again.
std::shared_ptr<Camera> Camera::build(CameraBoardSocket socket,
                                      std::optional<std::pair<std::uint32_t, std::uint32_t>> resolution,
                                      std::optional<float> fps) {
    if (built) throw std::runtime_error("Camera node is already built");
    const auto device = getDevice();
    if (!device) throw std::runtime_error("Device pointer is not valid");
    const auto cameras = device->getConnectedCameraFeatures();
    if (socket == CameraBoardSocket::AUTO) {
        // AUTO takes the first of CAM_A, CAM_B and CAM_C that is connected, so with sensors on B
        // and C it becomes CAM_B. If none is present the socket stays AUTO and goes to the lookup
        // below as it is.
        for (const auto candidate : {CameraBoardSocket::CAM_A, CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C}) {
            const bool present = std::any_of(cameras.begin(), cameras.end(),
                                             [&](const CameraFeatures& f) { return f.socket == candidate; });
            if (present) {
                socket = candidate;
                break;
            }
        }
    }
    const auto found =
        std::find_if(cameras.begin(), cameras.end(), [&](const CameraFeatures& f) { return f.socket == socket; });
    if (found == cameras.end()) throw std::runtime_error("Camera socket not found on the connected device");
    // Kept as a member because the size getters and requestFullResolutionOutput() read the sensor
    // size and modes later.
    features = *found;

    if (resolution) {
        // Named copies, not a structured binding: the lambda below captures them.
        const auto width = std::get<0>(*resolution);
        const auto height = std::get<1>(*resolution);
        // Widening to 64 bits keeps large unsigned values positive in the comparison with the
        // sensor size.
        if (static_cast<std::int64_t>(width) > features.width || static_cast<std::int64_t>(height) > features.height) {
            throw std::runtime_error(
                fmt::format("Invalid sensor resolution specified, maximum supported resolution is {}x{}",
                            features.width, features.height));
        }
        // The size must equal a listed mode exactly; fitting within the sensor is not enough. If
        // several modes share the size, the first one supplies the frame rate range checked below.
        const auto config = std::find_if(features.configs.begin(), features.configs.end(), [&](const auto& c) {
            return c.width == static_cast<std::int64_t>(width) && c.height == static_cast<std::int64_t>(height);
        });
        if (config == features.configs.end()) {
            throw std::runtime_error(
                "Invalid sensor resolution specified - check the supported resolutions for the connected device with "
                "device.getConnectedCameraFeatures()");
        }
        properties.resolutionWidth = static_cast<std::int32_t>(width);
        properties.resolutionHeight = static_cast<std::int32_t>(height);
        // Both ends of the range are allowed. The range belongs to a mode, so the check needs a
        // resolution; without one the rate is stored as given.
        if (fps && (*fps > config->maxFps || *fps < config->minFps)) {
            throw std::runtime_error("Invalid sensor FPS specified, supported range is " +
                                     std::to_string(config->minFps) + " - " + std::to_string(config->maxFps));
        }
    }
    if (fps) properties.fps = *fps;
    properties.boardSocket = socket;
    built = true;
    return self();
}

std::shared_ptr<Camera> Camera::build(ReplayVideo& replay) {
    return build(CameraBoardSocket::AUTO, replay);
}

std::shared_ptr<Camera> Camera::build(CameraBoardSocket socket, ReplayVideo& replay) {
    // This call stays outside the try block: on a node that is already built it throws, and the
    // handler below must not clear `built` for that earlier, successful build.
    build(socket, std::nullopt, std::nullopt);
    try {
        return setMockIsp(replay);
    } catch (...) {
        // A failed build leaves the node unbuilt, so the application can build it again.
        built = false;
        throw;
    }
}

// Feeds the node from a video in place of the sensor: stores the frame size and rate, chooses the
// replay's frame type and links its output to mockIsp.
std::shared_ptr<Camera> Camera::setMockIsp(ReplayVideo& replay) {
    const auto video = replay.getReplayVideoFile();
    if (video.empty()) throw std::runtime_error("ReplayVideo video path not set");
    auto [width, height] = replay.getSize();
    float fps = replay.getFps();
    // If either side is unset, both sides and the rate come from the video file, so a rate set on
    // the replay counts just when its size is set too.
    if (width < 1 || height < 1) {
        const auto [fileWidth, fileHeight, fileFps] = utility::getVideoSize(video.string());
        width = static_cast<int>(fileWidth);
        height = static_cast<int>(fileHeight);
        fps = static_cast<float>(fileFps);
    }
    properties.mockIspWidth = width;
    properties.mockIspHeight = height;
    properties.mockIspFps = fps;

    auto device = getDevice();
    // Falls back to the pipeline's default device. The expired() test comes first because a node
    // outside a pipeline has no parent to ask; with no device at all the replay keeps its own
    // frame type.
    if (!device && !pipeline.expired()) device = getParentPipeline().getDefaultDevice();
    // QRNC2's ISP takes planar 4:2:0; the later platforms take NV12.
    if (device) replay.setOutFrameType(device->getPlatform() == Platform::QRNC2 ? ImgFrame::Type::YUV420p
                                                                                : ImgFrame::Type::NV12);
    // Linked last, so that a throw above leaves no connection behind.
    replay.out.link(mockIsp);
    return self();
}

// The common end of the request methods. It returns the output to link or queue, or nullptr when
// the capability is not an image frame one.
Node::Output* Camera::addRequest(const Capability& capability) {
    if (!built) throw std::runtime_error(kNotBuiltForRequests);
    const auto* request = dynamic_cast<const ImgFrameCapability*>(&capability);
    if (request == nullptr || std::string(capability.getName()) != ImgFrameCapability::NAME) return nullptr;
    // The index is taken after the checks, so a rejected capability uses none and the indexes run
    // 0, 1, 2 without gaps.
    const std::int32_t index = pimpl->nextIndex++;
    // The request is kept twice: with its index for the queries in this class, and in the
    // properties as part of the node's configuration.
    pimpl->requests.push_back({index, *request});
    properties.outputRequests.push_back(*request);
    return &dynamicOutputs[std::to_string(index)];
}

// Builds a request with one fixed size. Options left empty stay empty in the capability, except
// that alphaScaling also decides undistortion.
Node::Output* Camera::requestOutput(std::pair<std::uint32_t, std::uint32_t> size, std::optional<ImgFrame::Type> type,
                                    ImgResizeMode resizeMode, std::optional<float> fps,
                                    std::optional<bool> enableUndistortion, std::optional<float> alphaScaling) {
    ImgFrameCapability capability;
    capability.size.fixed(size);
    if (fps) capability.fps.fixed(*fps);
    capability.type = type;
    capability.resizeMode = resizeMode;
    capability.enableUndistortion = enableUndistortion;
    if (alphaScaling) {
        // Checked before addRequest(), so a bad value registers no output.
        if (*alphaScaling < 0.0f || *alphaScaling > 1.0f)
            throw std::runtime_error("alphaScaling must be between 0.0 and 1.0");
        capability.alphaScaling = alphaScaling;
        // Alpha scaling switches undistortion on even if the caller passed false for it.
        capability.enableUndistortion = true;
    }
    return addRequest(capability);
}

// Accepts a ready-made capability, whose size and rate may then be ranges or lists. The host flag
// has no effect here.
Node::Output* Camera::requestOutput(const Capability& capability, bool /*onHost*/) {
    return addRequest(capability);
}

// Sets no size, so the getMaxRequestedWidth() and getMaxRequestedHeight() loops skip this request,
// while its rate still counts in getMaxRequestedFps().
Node::Output* Camera::requestIspOutput(std::optional<float> fps) {
    ImgFrameCapability capability;
    if (fps) capability.fps.fixed(*fps);
    capability.resizeMode = ImgResizeMode::CROP;
    capability.enableUndistortion = false;
    capability.ispOutput = true;
    return addRequest(capability);
}

Node::Output* Camera::requestFullResolutionOutput(std::optional<ImgFrame::Type> type, std::optional<float> fps,
                                                  bool useHighestResolution) {
    // addRequest() tests this too, but `features` is read before that call and is filled by
    // build().
    if (!built) throw std::runtime_error(kNotBuiltForRequests);
    if (!getDevice()) throw std::runtime_error("Invalid device pointer");
    std::int32_t bestWidth = 0, bestHeight = 0;
    if (useHighestResolution) {
        bestWidth = features.width;
        bestHeight = features.height;
    } else {
        for (const auto& config : features.configs) {
            // The mode's field of view is turned into sensor pixels. It must start at 0, 0 and
            // span the full sensor, which leaves out modes that show a cropped part.
            const Rect fov = config.fov.denormalize(features.width, features.height);
            const bool wholeSensor = static_cast<std::int32_t>(fov.width) == features.width &&
                                     static_cast<std::int32_t>(fov.height) == features.height && fov.x == 0.0f &&
                                     fov.y == 0.0f;
            if (!wholeSensor || config.width > kMaxFullWidth || config.height > kMaxFullHeight) continue;
            // A mode replaces the best so far when either side is larger. On an 8000x6000 sensor
            // with full-view modes 8000x6000, 3840x2160 and 4000x3000, the first exceeds the
            // limits, the second is taken and the third replaces it.
            if (config.width > bestWidth || config.height > bestHeight) {
                bestWidth = config.width;
                bestHeight = config.height;
            }
        }
        // Still zero when no mode passed the filter, and a request for a 0x0 output would be
        // meaningless.
        if (bestWidth == 0 || bestHeight == 0)
            throw std::runtime_error("No valid full resolution configuration found for the connected camera");
    }
    ImgFrameCapability capability;
    capability.size.fixed({static_cast<std::uint32_t>(bestWidth), static_cast<std::uint32_t>(bestHeight)});
    if (fps) capability.fps.fixed(*fps);
    capability.type = type;
    capability.resizeMode = ImgResizeMode::CROP;
    return addRequest(capability);
}

CameraBoardSocket Camera::getBoardSocket() const {
    if (!built) throw std::runtime_error("Camera node must be built before calling getBoardSocket()");
    return properties.boardSocket;
}

// Prefers the sensor mode chosen in build(); without one it gives the sensor's full width.
std::uint32_t Camera::getMaxWidth() const {
    if (!built) throw std::runtime_error("Camera node must be built before calling getMaxWidth()");
    return static_cast<std::uint32_t>(properties.resolutionWidth > 0 ? properties.resolutionWidth : features.width);
}

std::uint32_t Camera::getMaxHeight() const {
    if (!built) throw std::runtime_error("Camera node must be built before calling getMaxHeight()");
    return static_cast<std::uint32_t>(properties.resolutionHeight > 0 ? properties.resolutionHeight : features.height);
}

namespace {

// The fixed size of a request; a range or list here would be a request the node never makes.
std::optional<std::pair<std::uint32_t, std::uint32_t>> fixedSize(const ImgFrameCapability& capability, int line) {
    if (!capability.size.value) return std::nullopt;
    const auto* size = std::get_if<std::pair<std::uint32_t, std::uint32_t>>(&*capability.size.value);
    // `line` is the caller's, so the report tells whether the width or the height loop met the
    // unexpected form.
    if (size == nullptr) reportInternalError("src/pipeline/node/Camera", line);
    return *size;
}

}  // namespace

// Requests without a size are skipped. If none has one, getMaxWidth() answers, which throws on a
// node that is not built.
std::uint32_t Camera::getMaxRequestedWidth() const {
    std::optional<std::uint32_t> largest;
    for (const auto& request : pimpl->requests) {
        if (const auto size = fixedSize(request.capability, __LINE__)) largest = std::max(largest.value_or(0), size->first);
    }
    return largest ? *largest : getMaxWidth();
}

// Width and height are maximised separately, so the pair may match no single request: 1280x800 and
// 640x960 give 1280 and 960.
std::uint32_t Camera::getMaxRequestedHeight() const {
    std::optional<std::uint32_t> largest;
    for (const auto& request : pimpl->requests) {
        if (const auto size = fixedSize(request.capability, __LINE__)) largest = std::max(largest.value_or(0), size->second);
    }
    return largest ? *largest : getMaxHeight();
}

// Reduces each request to one rate: the fixed value, the upper end of a range or the first entry
// of a list. A fixed 15 and a range of 5 to 25 give 25.
float Camera::getMaxRequestedFps() const {
    float largest = 0.0f;
    for (const auto& request : pimpl->requests) {
        if (!request.capability.fps.value) continue;
        const auto& value = *request.capability.fps.value;
        float fps = 0.0f;
        if (const auto* fixed = std::get_if<float>(&value)) {
            fps = *fixed;
        } else if (const auto* range = std::get_if<std::pair<float, float>>(&value)) {
            fps = range->second;
        } else if (const auto* list = std::get_if<std::vector<float>>(&value)) {
            // front() on an empty vector is undefined, so this has to be ruled out first.
            if (list->empty())
                throw std::runtime_error("When passing a vector to ImgFrameCapability->fps, please pass a non empty vector!");
            fps = list->front();
        } else {
            throw std::runtime_error("Unsupported fps value");
        }
        largest = std::max(largest, fps);
    }
    // Zero means that no request named a rate, and 30 is then used.
    return largest == 0.0f ? 30.0f : largest;
}

std::shared_ptr<Camera> Camera::setImageOrientation(CameraImageOrientation orientation) {
    properties.imageOrientation = orientation;
    return self();
}

CameraImageOrientation Camera::getImageOrientation() const {
    return properties.imageOrientation;
}

// The pool setters from here on store their values unchecked and return the node for chaining.
std::shared_ptr<Camera> Camera::setRawNumFramesPool(std::int32_t num) {
    properties.numFramesPoolRaw = num;
    return self();
}
std::shared_ptr<Camera> Camera::setMaxSizePoolRaw(std::int32_t size) {
    properties.maxSizePoolRaw = size;
    return self();
}
std::shared_ptr<Camera> Camera::setIspNumFramesPool(std::int32_t num) {
    properties.numFramesPoolIsp = num;
    return self();
}
std::shared_ptr<Camera> Camera::setMaxSizePoolIsp(std::int32_t size) {
    properties.maxSizePoolIsp = size;
    return self();
}
std::shared_ptr<Camera> Camera::setOutputsNumFramesPool(std::int32_t num) {
    properties.numFramesPoolOutputs = num;
    return self();
}
std::shared_ptr<Camera> Camera::setOutputsMaxSizePool(std::int32_t size) {
    properties.maxSizePoolOutputs = size;
    return self();
}
// Overwrites all three counts at once; the single setters above change one and leave the others.
std::shared_ptr<Camera> Camera::setNumFramesPools(std::int32_t raw, std::int32_t isp, std::int32_t outputs) {
    properties.numFramesPoolRaw = raw;
    properties.numFramesPoolIsp = isp;
    properties.numFramesPoolOutputs = outputs;
    return self();
}
std::shared_ptr<Camera> Camera::setMaxSizePools(std::int32_t raw, std::int32_t isp, std::int32_t outputs) {
    properties.maxSizePoolRaw = raw;
    properties.maxSizePoolIsp = isp;
    properties.maxSizePoolOutputs = outputs;
    return self();
}
std::int32_t Camera::getRawNumFramesPool() const {
    return properties.numFramesPoolRaw;
}
std::int32_t Camera::getMaxSizePoolRaw() const {
    return properties.maxSizePoolRaw;
}
std::int32_t Camera::getIspNumFramesPool() const {
    return properties.numFramesPoolIsp;
}
std::int32_t Camera::getMaxSizePoolIsp() const {
    return properties.maxSizePoolIsp;
}
std::optional<std::int32_t> Camera::getOutputsNumFramesPool() const {
    return properties.numFramesPoolOutputs;
}
std::optional<std::uint64_t> Camera::getOutputsMaxSizePool() const {
    // An outputs limit that was never set stays empty, so callers can tell it from a limit of
    // zero.
    if (!properties.maxSizePoolOutputs) return std::nullopt;
    return static_cast<std::uint64_t>(*properties.maxSizePoolOutputs);
}

// Changes made to the initialControl member reach the properties here, so read them through this
// method rather than from the field.
CameraProperties& Camera::getProperties() {
    properties.initialControl = initialControl;
    return properties;
}

// Stops the build if a requested output has no consumer. A link or a queue is enough: with three
// outputs, one linked and one queued, the count is 1 and it throws.
void Camera::buildStage1() {
    std::size_t unconnected = 0;
    for (const auto& request : pimpl->requests) {
        const auto& output = dynamicOutputs[std::to_string(request.index)];
        if (output.getConnections().empty() && output.getQueueConnections().empty()) ++unconnected;
    }
    if (unconnected != 0) {
        throw std::runtime_error(fmt::format(
            "Always call output->createOutputQueue() or output->link(*) after calling "
            "tavk::node::Camera::requestOutput(). There is(are) {} requested Camera output(s) with no connected "
            "inputs or created output queues.",
            unconnected));
    }
}

// Throws while the stored socket is AUTO, which build() replaces once it finds a connected sensor.
NodeRecordParams Camera::getNodeRecordParams() const {
    return camera::recordParams(properties.boardSocket);
}

}  // namespace tavk::node
