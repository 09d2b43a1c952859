// The time-of-flight nodes: ToFBase (the device's depth engine for one ToF sensor) and the ToF
// group applications use, whose children depend on the platform of its device.
#include "tavk/pipeline/node/ToF.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"

namespace tavk::node {

namespace {

// Frame size that ToF::build requests from its internal camera on QRNC4 to feed the raw input of
// the depth engine.
constexpr std::uint32_t kRawWidth = 1344;
constexpr std::uint32_t kRawHeight = 7244;

bool hasType(const CameraFeatures& camera, CameraSensorType type) {
    return std::find(camera.supportedTypes.begin(), camera.supportedTypes.end(), type) != camera.supportedTypes.end();
}

// A socket is in use when a built Camera or a built ToFBase of the pipeline (subnodes
// included) has it; nodes not built yet do not count.
bool socketInUse(const Node& node, CameraBoardSocket socket) {
    std::vector<std::shared_ptr<Node>> nodes;
    try {
        nodes = node.getParentPipeline().getAllNodes();
    } catch (const std::runtime_error&) {
        return false;  // in no pipeline: nothing else can hold the socket
    }
    return std::any_of(nodes.begin(), nodes.end(), [&](const std::shared_ptr<Node>& other) {
        if (const auto camera = std::dynamic_pointer_cast<Camera>(other)) {
            return camera->isBuilt() && camera->getBoardSocket() == socket;
        }
        if (const auto tof = std::dynamic_pointer_cast<ToFBase>(other)) {
            // isBuilt is tested first because getBoardSocket throws on a ToFBase that is not
            // built.
            return tof->isBuilt() && tof->getBoardSocket() == socket;
        }
        return false;
    });
}

// An output can be read by linked nodes or by queues. Testing the links alone would miss an output
// that is read only through a queue.
bool hasConsumers(const Node::Output& output) {
    return !output.getConnections().empty() || !output.getQueueConnections().empty();
}

// A null device gives an empty optional, which compares unequal to every Platform value, so
// callers can compare the result without a null check of their own.
std::optional<Platform> platformOf(const std::shared_ptr<Device>& device) {
    if (!device) return std::nullopt;
    return device->getPlatform();
}

}  // namespace

// ---------------------------------------------------------------------------------- ToFBase

ToFBase::ToFBase(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)), initialConfig(std::make_shared<ToFConfig>()) {}

// Starts initialConfig from the given properties. getProperties later copies initialConfig back
// over them, so a default config here would wipe out the settings passed in.
ToFBase::ToFBase(std::unique_ptr<ToFProperties> props)
    : DeviceNodeCRTP(std::move(props)), initialConfig(std::make_shared<ToFConfig>(properties.initialConfig)) {}

ToFBase::~ToFBase() = default;

// Picks a socket first and changes the node's state only once the socket is accepted, so a refused
// socket leaves the node unbuilt and open to another call.
std::shared_ptr<ToFBase> ToFBase::build(CameraBoardSocket socket, ToFConfig::Profile profile, std::optional<float> fps) {
    if (built) throw std::runtime_error("ToF node is already built");
    const auto device = getDevice();
    if (!device) throw std::runtime_error("Device pointer is not valid");
    std::vector<CameraBoardSocket> tofSockets;
    for (const auto& camera : device->getConnectedCameraFeatures()) {
        if (hasType(camera, CameraSensorType::TOF)) tofSockets.push_back(camera.socket);
    }
    if (tofSockets.empty()) throw std::runtime_error("No ToF sensors found on the connected device.");
    if (socket == CameraBoardSocket::AUTO) {
        // Takes the first free ToF socket in the order the device reports its cameras. With two
        // ToF sensors and a built Camera on the first, the second is chosen.
        const auto free = std::find_if(tofSockets.begin(), tofSockets.end(),
                                       [&](CameraBoardSocket candidate) { return !socketInUse(*this, candidate); });
        if (free == tofSockets.end()) {
            throw std::runtime_error("All ToF-capable sensors are already used by other Camera or ToF nodes in this pipeline.");
        }
        socket = *free;
    } else {
        // Use is tested before capability, so a socket that is both taken and not ToF-capable is
        // reported as taken.
        if (socketInUse(*this, socket)) {
            throw std::runtime_error(fmt::format("Camera socket {} is already used by another Camera node in this pipeline.",
                                                 static_cast<int>(socket)));
        }
        if (std::find(tofSockets.begin(), tofSockets.end(), socket) == tofSockets.end()) {
            throw std::runtime_error(fmt::format("Camera socket {} is not a ToF-capable socket on the connected device.",
                                                 static_cast<int>(socket)));
        }
    }
    properties.boardSocket = socket;
    initialConfig->setProfilePreset(profile);
    // Zero stands for "no rate given"; ToF::build reads it back and turns it into an empty
    // optional for its camera.
    properties.fps = fps.value_or(0.0f);
    built = true;
    return std::static_pointer_cast<ToFBase>(shared_from_this());
}

CameraBoardSocket ToFBase::getBoardSocket() const {
    if (!built) throw std::runtime_error("ToF node must be built before calling getBoardSocket()");
    return properties.boardSocket;
}

std::shared_ptr<ToFBase> ToFBase::setOutputUndistortion(bool enable) {
    properties.enableUndistortion = enable;
    return std::static_pointer_cast<ToFBase>(shared_from_this());
}

ToFProperties& ToFBase::getProperties() {
    // initialConfig is shared with callers, who may change it after build; the properties catch up
    // with it here.
    properties.initialConfig = *initialConfig;
    return properties;
}

// -------------------------------------------------------------------------------------- ToF

ToF::ToF(std::shared_ptr<Device> device)
    : DeviceNodeGroup(device, std::make_unique<DeviceNodeGroupProperties>(), false),
      imageFilter(platformOf(device) == Platform::QRNC2 ? std::make_unique<Subnode<ImageFilters>>(*this, "imageFilter")
                                                        : nullptr),
      autoCamera(platformOf(device) == Platform::QRNC4 ? std::make_unique<Subnode<Camera>>(*this, "autoCamera")
                                                       : nullptr),
      rawDepth(imageFilter ? tofBase->depth : rawDepthOutput),
      depth(imageFilter ? (*imageFilter)->output : tofBase->depth),
      amplitude(tofBase->amplitude),
      intensity(tofBase->intensity),
      confidence(tofBase->confidence),
      phase(tofBase->phase),
      raw(tofBase->raw),
      inputConfig(tofBase->inputConfig),
      tofBaseInputConfig(tofBase->inputConfig),
      imageFiltersInputConfig(imageFilter ? &(*imageFilter)->inputConfig : nullptr),
      tofBaseNode(tofBase.get()),
      imageFiltersNode(imageFilter ? imageFilter->get() : nullptr) {}

ToF::~ToF() = default;

// Construction and internal wiring are two steps, and a node made with the constructor alone does
// not yet have the link from depth engine to image filter.
std::shared_ptr<ToF> ToF::create(std::shared_ptr<Device> device) {
    auto node = std::make_shared<ToF>(std::move(device));
    node->buildInternal();
    return node;
}

void ToF::buildInternal() {
    // The filter exists only when the device given to the constructor was a QRNC2. Here the
    // engine's depth goes into it, and the public depth output is the filter's result.
    if (imageFilter) tofBase->depth.link((*imageFilter)->input);
}

std::shared_ptr<ToF> ToF::build(CameraBoardSocket socket, ToFConfig::Profile profile, std::optional<float> fps) {
    // The base node goes first for two reasons: it turns AUTO into a real socket, which the camera
    // below needs, and a camera already built on that socket would make the base node see it as
    // taken.
    tofBase->build(socket, profile, fps);
    if (platformOf(getDevice()) == Platform::QRNC4) {
        // The constructor makes this camera only if it was given a QRNC4 device. A node that got
        // its device later gets the camera here.
        if (!autoCamera) autoCamera = std::make_unique<Subnode<Camera>>(*this, "autoCamera");
        auto& camera = **autoCamera;
        camera.properties.sensorType = CameraSensorType::TOF;
        const float rate = tofBase->properties.fps;
        // A stored rate of 0 means none was asked for and is passed on as an empty optional, while
        // 30 would be passed on as 30.
        camera.build(tofBase->getBoardSocket(), std::make_pair(kRawWidth, kRawHeight),
                     rate > 0.0f ? std::optional<float>(rate) : std::nullopt);
        camera.raw.link(tofBase->rawInput);
    }
    ImageFiltersPresetMode preset{};
    switch (profile) {
        case ToFConfig::Profile::FAR_RANGE: preset = ImageFiltersPresetMode::TOF_LOW_RANGE; break;
        case ToFConfig::Profile::BALANCED: preset = ImageFiltersPresetMode::TOF_MID_RANGE; break;
        case ToFConfig::Profile::CLOSE_RANGE: preset = ImageFiltersPresetMode::TOF_HIGH_RANGE; break;
        default: throw std::runtime_error("Unknown ToF profile");
    }
    // The preset matters only to the image filters. Without them, depth comes straight from the
    // base node.
    if (platformOf(getDevice()) == Platform::QRNC2 && imageFilter) (*imageFilter)->build(preset);
    return std::static_pointer_cast<ToF>(shared_from_this());
}

std::shared_ptr<ToF> ToF::build(CameraBoardSocket socket, ImageFiltersPresetMode preset, std::optional<float> fps) {
    const auto value = static_cast<std::int32_t>(preset);
    // Preset and profile are matched by number, so only 0, 1 and 2 can be converted. A value of 3
    // throws here, before any child node is touched.
    if (value < 0 || value > 2) throw std::runtime_error("Unknown ImageFilters preset mode");
    return build(socket, static_cast<ToFConfig::Profile>(value), fps);
}

std::shared_ptr<ToF> ToF::setOutputUndistortion(bool enable) {
    tofBase->setOutputUndistortion(enable);
    return std::static_pointer_cast<ToF>(shared_from_this());
}

// Looks at how the outputs ended up being used, which build cannot know because links may be made
// after it. On QRNC2 an unsupported use gives a warning; on QRNC4 it throws.
void ToF::postBuildStage() {
    const auto platform = platformOf(getDevice());
    if (platform == Platform::QRNC2) {
        if (tofBase->properties.enableUndistortion) getLogger()->warn("ToF output undistortion is not supported on QRNC2.");
        if (!confidence.getConnections().empty()) {
            getLogger()->warn("Confidence is not supported on this platform and will stream amplitude instead.");
        }
    } else if (platform == Platform::QRNC4) {
        // A queue on the output is enough to be refused, even when no node is linked to it.
        if (hasConsumers(rawDepth)) throw std::runtime_error("ToF on QRNC4 does not support rawDepth output.");
        if (hasConsumers(phase)) throw std::runtime_error("ToF on QRNC4 does not support Phase output.");
    }
}

}  // namespace tavk::node
