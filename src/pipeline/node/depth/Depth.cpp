// The Depth node: resolves which back-end serves the device and wires it at first use.
#include "tavk/pipeline/node/Depth.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <unordered_set>

#include "pipeline/node/depth/DepthSelection.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/NeuralAssistedStereo.hpp"
#include "tavk/pipeline/node/ToF.hpp"
#include "tavk/pipeline/node/beta/ToFStereoFusion.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

using namespace depth;
using A = Depth::Algorithm;

// Without a default case, a number cast to the enum that matches no algorithm ends as "UNKNOWN".
// resolveWiring relies on that text to refuse such values, so a new algorithm must be added here
// as well.
std::string toString(Depth::Algorithm algorithm) {
    switch (algorithm) {
        case A::AUTO: return "AUTO";
        case A::STEREO: return "STEREO";
        case A::NEURAL: return "NEURAL";
        case A::NEURAL_ASSISTED_STEREO: return "NEURAL_ASSISTED_STEREO";
        case A::TOF: return "TOF";
        case A::GPU_STEREO: return "GPU_STEREO";
        case A::TOF_STEREO_FUSION: return "TOF_STEREO_FUSION";
    }
    return "UNKNOWN";
}

std::string toString(const Depth::Config& config) {
    // Both tables are indexed by the numeric enum value, so their order must follow the enums.
    // Model value 2, for example, prints as NEURAL_DEPTH_MEDIUM.
    static const char* const models[] = {"NEURAL_DEPTH_EXTRA_LARGE", "NEURAL_DEPTH_LARGE",   "NEURAL_DEPTH_MEDIUM",
                                         "NEURAL_DEPTH_SMALL",       "NEURAL_DEPTH_NANO",    "NEURAL_DEPTH_1056X660",
                                         "NEURAL_DEPTH_960X600",     "NEURAL_DEPTH_864X540", "NEURAL_DEPTH_288X180",
                                         "NEURAL_DEPTH_192X120",     "TOF_NEURAL_FUSION_672X804"};
    static const char* const presets[] = {"FAST_ACCURACY", "FAST_DENSITY", "DEFAULT", "FACE",
                                          "HIGH_DETAIL",   "ROBOTICS",     "DENSITY", "ACCURACY"};
    if (std::holds_alternative<std::monostate>(config)) return "none";
    if (const auto* model = std::get_if<DeviceModelZoo>(&config)) {
        const auto index = static_cast<std::int32_t>(*model);
        // The bound 11 is the length of the table above and has to grow with it; a value outside
        // it prints as "UNKNOWN" and is not used as an index.
        return index >= 0 && index < 11 ? models[index] : "UNKNOWN";
    }
    const auto index = static_cast<std::int32_t>(std::get<StereoDepth::PresetMode>(config));
    return index >= 0 && index < 8 ? presets[index] : "UNKNOWN";
}

namespace {

constexpr const char* kNoPair = "Device has no stereo camera pair for Depth node.";

// A device query during selection: a failure names the device and what was asked, so a lost
// connection is never taken for a device without that feature.
template <class F>
auto ask(const std::shared_ptr<Device>& device, const char* what, F&& query) -> decltype(query()) {
    try {
        return query();
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("Depth: device {} failed to answer {}: {}",
                                             device->getDeviceInfo().getDeviceId(), what, e.what()));
    }
}

Platform platformOf(const std::shared_ptr<Device>& device) {
    return ask(device, "getPlatform", [&] { return device->getPlatform(); });
}

std::vector<StereoPair> stereoPairsOf(const std::shared_ptr<Device>& device) {
    return ask(device, "getStereoPairs", [&] { return device->getStereoPairs(); });
}

std::vector<DeviceModelZoo> modelsOf(const std::shared_ptr<Device>& device, Platform platform) {
    // Other platforms get an empty list without a device query, so this call cannot fail for them.
    if (platform != Platform::QRNC4) return {};
    return ask(device, "getSupportedDeviceModels", [&] { return device->getSupportedDeviceModels(); });
}

std::vector<CameraFeatures> featuresOf(const std::shared_ptr<Device>& device) {
    return ask(device, "getConnectedCameraFeatures", [&] { return device->getConnectedCameraFeatures(); });
}

// Collects what the device can do and leaves the verdict to supportedAlgorithms. The model, neural
// and GPU queries are sent only to a QRNC4 device with a stereo pair; elsewhere they count as
// empty or false, so a failing query cannot get in the way.
std::vector<A> supportedOn(const std::shared_ptr<Device>& device) {
    const auto platform = platformOf(device);
    const bool hasStereo = !stereoPairsOf(device).empty();
    bool hasToF = false;
    for (const auto& camera : featuresOf(device)) {
        const auto& types = camera.supportedTypes;
        hasToF = hasToF || std::find(types.begin(), types.end(), CameraSensorType::TOF) != types.end();
    }
    const bool qrnc4 = platform == Platform::QRNC4;
    const auto models = qrnc4 && hasStereo ? modelsOf(device, platform) : std::vector<DeviceModelZoo>{};
    const bool neural = qrnc4 && hasStereo && ask(device, "isNeuralDepthSupported", [&] { return device->isNeuralDepthSupported(); });
    const bool gpu = qrnc4 && hasStereo && ask(device, "isGpuStereoSupported", [&] { return device->isGpuStereoSupported(); });
    return supportedAlgorithms(platform, hasStereo, hasToF, models, neural, gpu);
}

// Gives the size both sensors of the pair can deliver, taking the smaller width and the smaller
// height separately. Sensors of 1920x1080 and 1280x1200 give 1280x1080. If only one side reports a
// size, that size is used; if neither does, the result is empty.
std::optional<Size> sensorSizeForPair(const std::shared_ptr<Device>& device, const StereoPair& pair) {
    std::optional<Size> left;
    std::optional<Size> right;
    for (const auto& camera : featuresOf(device)) {
        if (camera.width <= 0 || camera.height <= 0) continue;
        const Size size{static_cast<std::uint32_t>(camera.width), static_cast<std::uint32_t>(camera.height)};
        // The first entry with a size wins when a socket is reported more than once.
        if (camera.socket == pair.left && !left) left = size;
        if (camera.socket == pair.right && !right) right = size;
    }
    if (left && right) return Size{std::min(left->first, right->first), std::min(left->second, right->second)};
    return left ? left : right;
}

// Without a request, the first pair the device reports is used. A requested pair must match side
// by side, so the same two sockets with left and right swapped are refused.
StereoPair selectStereoPair(const std::vector<StereoPair>& pairs, const std::optional<StereoPair>& requested) {
    if (pairs.empty()) throw std::runtime_error(kNoPair);
    if (!requested) return pairs.front();
    for (const auto& pair : pairs) {
        if (pair.left == requested->left && pair.right == requested->right) return pair;
    }
    throw std::runtime_error("Depth: requested stereo camera pair is not reported by Device::getStereoPairs().");
}

// Holds a pinned config to the algorithm it was pinned with: STEREO needs a preset, NEURAL needs a
// model the device offers, and the others accept only an empty config. The models argument is read
// for NEURAL alone, so the caller may pass an empty list otherwise.
void validatePinnedConfig(A algorithm, const Depth::Config& config, const std::vector<A>& supported,
                          const std::vector<DeviceModelZoo>& models) {
    if (algorithm == A::AUTO) {
        throw std::runtime_error("Depth: a config can only be pinned together with a concrete algorithm (not AUTO).");
    }
    if (!contains(supported, algorithm)) {
        throw std::runtime_error(fmt::format("Depth selected algorithm {} is not supported on this device.", toString(algorithm)));
    }
    switch (algorithm) {
        case A::STEREO:
            if (!std::holds_alternative<StereoDepth::PresetMode>(config)) {
                throw std::runtime_error("Depth config for STEREO must be a StereoDepth::PresetMode.");
            }
            return;
        case A::NEURAL: {
            const auto* model = std::get_if<DeviceModelZoo>(&config);
            if (model == nullptr) throw std::runtime_error("Depth config for NEURAL must be a DeviceModelZoo model.");
            if (!contains(models, *model)) {
                throw std::runtime_error("Depth selected NeuralDepth model is not available on this device.");
            }
            return;
        }
        default:
            if (!std::holds_alternative<std::monostate>(config)) {
                throw std::runtime_error(
                    fmt::format("Depth config for {} must be empty (std::monostate).", toString(algorithm)));
            }
    }
}

}  // namespace

// State of the Depth node. The requested values are written by the setters before wiring; the
// resolved values, output pointers and child nodes are filled in by wire. A failed wiring clears
// the second group and keeps the first, so the same request can be tried again.
struct Depth::Impl {
    A requested = A::AUTO;
    Selection resolved;
    bool wired = false;
    std::optional<float> fps;
    std::optional<Size> size;
    std::optional<Config> pinned;
    std::optional<StereoPair> requestedPair;
    std::optional<StereoPair> resolvedPair;
    // Points to an output owned by another node, which must still exist when wiring happens, as
    // only the address is kept.
    Output* alignTo = nullptr;
    // This pointer and the three below refer to outputs inside the child nodes and are valid only
    // as long as those children live. Null means the chosen back-end has no such output.
    Output* depth = nullptr;
    Output* confidence = nullptr;
    Output* rectifiedLeft = nullptr;
    Output* rectifiedRight = nullptr;
    // Used only for the log message at the end of wire.
    std::optional<Size> logSize;

    // At most one of the six back-end members is set by a wiring. imageAlign may come on top of it
    // when an alignment target was given.
    std::unique_ptr<Subnode<StereoDepth>> stereoDepth;
    std::unique_ptr<Subnode<NeuralDepth>> neuralDepth;
    std::unique_ptr<Subnode<GPUStereo>> gpuStereo;
    std::shared_ptr<NeuralAssistedStereo> neuralAssistedStereo;
    std::shared_ptr<ToF> tof;
    std::shared_ptr<beta::node::ToFStereoFusion> tofStereoFusion;
    std::unique_ptr<Subnode<ImageAlign>> imageAlign;

    void resolveWiring(const Pipeline& pipe, const std::shared_ptr<Device>& device);
    StereoWiring ensureStereoOutputs(Depth& self, Pipeline& pipe, const std::shared_ptr<Device>& device,
                                     const StereoPair& pair, std::optional<Size> outputSize);
    void wire(Depth& self, Pipeline& pipe, const std::shared_ptr<Device>& device);
    void wireAlignment(Depth& self, Platform platform);
    float wireFusion(Depth& self, Pipeline& pipe, const std::shared_ptr<Device>& device, const StereoPair& pair);
    void rollBack(Depth& self, Pipeline& pipe, const std::vector<std::shared_ptr<Node>>& childrenBefore,
                  const std::vector<std::shared_ptr<Node>>& nodesBefore);

    // Children and output pointers are cleared together, because the pointers would otherwise
    // refer to destroyed nodes.
    void resetChildren() {
        stereoDepth.reset();
        neuralDepth.reset();
        gpuStereo.reset();
        neuralAssistedStereo.reset();
        tof.reset();
        tofStereoFusion.reset();
        imageAlign.reset();
        depth = confidence = rectifiedLeft = rectifiedRight = nullptr;
    }
};

Depth::Depth() : Depth(std::shared_ptr<Device>()) {}

Depth::Depth(std::shared_ptr<Device> device)
    : DeviceNodeGroup(std::move(device), std::make_unique<DeviceNodeGroupProperties>(), false),
      pimpl(std::make_unique<Impl>()) {}

Depth::~Depth() = default;

namespace {

void requireNotBuilt(bool wired, const char* label) {
    // The flag is set as the last step of a successful wiring, so after a failed attempt the
    // setters can be used again.
    if (wired) {
        throw std::runtime_error(fmt::format(
            "{} must be called before the graph is wired (before first output access or hasRectifiedOutputs() call).",
            label));
    }
}

// Works only for a node already owned by a shared_ptr, since shared_from_this throws otherwise.
std::shared_ptr<Depth> selfOf(Depth& node) {
    return std::static_pointer_cast<Depth>(node.shared_from_this());
}

}  // namespace

// Changes the rate alone; algorithm, size and pinned config from earlier calls stay.
std::shared_ptr<Depth> Depth::build(std::optional<float> fps) {
    requireNotBuilt(pimpl->wired, "Depth::build(fps)");
    pimpl->fps = fps;
    return selfOf(*this);
}

std::shared_ptr<Depth> Depth::build(Algorithm algorithm, std::optional<float> fps) {
    requireNotBuilt(pimpl->wired, "Depth::build(algorithm, fps, size)");
    pimpl->requested = algorithm;
    pimpl->fps = fps;
    // Size and pinned config are dropped, so nothing from an earlier build call leaks into this
    // one.
    pimpl->size.reset();
    pimpl->pinned.reset();
    return selfOf(*this);
}

std::shared_ptr<Depth> Depth::build(Algorithm algorithm, std::optional<float> fps, std::optional<Size> size) {
    requireNotBuilt(pimpl->wired, "Depth::build(algorithm, fps, size)");
    pimpl->requested = algorithm;
    pimpl->fps = fps;
    pimpl->size = size;
    // A config pinned earlier belonged to the earlier algorithm and is dropped.
    pimpl->pinned.reset();
    return selfOf(*this);
}

std::shared_ptr<Depth> Depth::build(Algorithm algorithm, Config config, std::optional<float> fps,
                                    std::optional<Size> size) {
    requireNotBuilt(pimpl->wired, "Depth::build(algorithm, config, fps, size)");
    pimpl->requested = algorithm;
    // A pinned config switches off the automatic choice of preset or model. Whether it fits the
    // algorithm and the device is checked at wiring, so a bad combination throws at the first
    // output access and not here.
    pimpl->pinned = config;
    pimpl->fps = fps;
    pimpl->size = size;
    return selfOf(*this);
}

std::shared_ptr<Depth> Depth::setAlgorithm(Algorithm algorithm) {
    requireNotBuilt(pimpl->wired, "Depth::setAlgorithm");
    // A config pinned earlier stays and is checked against the new algorithm at wiring.
    pimpl->requested = algorithm;
    return selfOf(*this);
}

std::shared_ptr<Depth> Depth::setConfig(Config config) {
    requireNotBuilt(pimpl->wired, "Depth::setConfig");
    pimpl->pinned = config;
    return selfOf(*this);
}

std::shared_ptr<Depth> Depth::setAlignTo(Output& output) {
    requireNotBuilt(pimpl->wired, "Depth::setAlignTo");
    // Nothing is linked yet; wireAlignment does that once the back-end exists.
    pimpl->alignTo = &output;
    return selfOf(*this);
}

std::shared_ptr<Depth> Depth::setStereoPair(std::optional<StereoPair> pair) {
    requireNotBuilt(pimpl->wired, "Depth::setStereoPair");
    // Only the form of the pair is checked here; whether the device has it is decided by
    // selectStereoPair at wiring. An empty optional takes back an earlier request.
    if (pair && (pair->left == CameraBoardSocket::AUTO || pair->right == CameraBoardSocket::AUTO ||
                 pair->left == pair->right)) {
        throw std::runtime_error("Depth: stereo pair requires two distinct, explicit camera sockets.");
    }
    pimpl->requestedPair = pair;
    return selfOf(*this);
}

std::optional<StereoPair> Depth::getRequestedStereoPair() const {
    return pimpl->requestedPair;
}
std::optional<StereoPair> Depth::getResolvedStereoPair() const {
    // Filled in at the end of a successful wiring. It stays empty for the TOF back-end, which uses
    // no pair.
    return pimpl->resolvedPair;
}
Depth::Algorithm Depth::getRequestedAlgorithm() const {
    return pimpl->requested;
}
Depth::Algorithm Depth::getResolvedAlgorithm() const {
    // Does not trigger wiring, so before the first output access this is just the default
    // selection.
    return pimpl->resolved.algorithm;
}
Depth::Config Depth::getResolvedConfig() const {
    return pimpl->resolved.config;
}
bool Depth::isWired() const {
    return pimpl->wired;
}

Node::Output& Depth::depth() {
    // The first access to an output wires the node, and later calls return at once. Outside a
    // pipeline buildInternal returns without doing anything, and the null check below then throws.
    buildInternal();
    if (pimpl->depth == nullptr) throw std::runtime_error("Depth backend output missing.");
    return *pimpl->depth;
}

Node::Output& Depth::confidence() {
    buildInternal();
    if (pimpl->confidence == nullptr) throw std::runtime_error("Depth backend confidence output missing.");
    return *pimpl->confidence;
}

bool Depth::hasRectifiedOutputs() {
    buildInternal();
    // Throws while unwired because false has a meaning of its own here: the back-end was chosen
    // and has no rectified pair.
    if (!pimpl->wired) {
        throw std::runtime_error(
            "Depth: attach the node to a pipeline with a device before querying rectified outputs.");
    }
    return pimpl->rectifiedLeft != nullptr && pimpl->rectifiedRight != nullptr;
}

namespace {
[[noreturn]] void noRectified(A algorithm) {
    throw std::runtime_error(fmt::format(
        "Depth: rectified outputs are unavailable for the {} backend. Select a stereo-based algorithm if a rectified "
        "pair is required.",
        toString(algorithm)));
}
}  // namespace

Node::Output& Depth::rectifiedLeft() {
    // The query also performs the wiring, so both pointers are settled before one is used.
    if (!hasRectifiedOutputs()) noRectified(pimpl->resolved.algorithm);
    return *pimpl->rectifiedLeft;
}

Node::Output& Depth::rectifiedRight() {
    if (!hasRectifiedOutputs()) noRectified(pimpl->resolved.algorithm);
    return *pimpl->rectifiedRight;
}

std::shared_ptr<StereoDepth> Depth::getStereoDepth() const {
    // This getter and those below never start the wiring. They return null until wiring has picked
    // the back-end they belong to.
    return pimpl->stereoDepth ? pimpl->stereoDepth->get() : nullptr;
}
std::shared_ptr<NeuralDepth> Depth::getNeuralDepth() const {
    return pimpl->neuralDepth ? pimpl->neuralDepth->get() : nullptr;
}
std::shared_ptr<GPUStereo> Depth::getGPUStereo() const {
    return pimpl->gpuStereo ? pimpl->gpuStereo->get() : nullptr;
}
std::shared_ptr<NeuralAssistedStereo> Depth::getNeuralAssistedStereo() const {
    return pimpl->neuralAssistedStereo;
}
std::shared_ptr<ToF> Depth::getToF() const {
    return pimpl->tof;
}
std::shared_ptr<beta::node::ToFStereoFusion> Depth::getToFStereoFusion() const {
    return pimpl->tofStereoFusion;
}
std::shared_ptr<ImageAlign> Depth::getImageAlign() const {
    return pimpl->imageAlign ? pimpl->imageAlign->get() : nullptr;
}

std::vector<Depth::Algorithm> Depth::getSupportedAlgorithms(const std::shared_ptr<Device>& device) {
    if (!device) throw std::runtime_error("Depth::getSupportedAlgorithms requires a device.");
    return supportedOn(device);
}

// Answers for the device alone, without looking at a pipeline: sensor size of the first pair and
// the default rate. A node with its own rate, size or cameras may therefore resolve to something
// else.
Depth::Algorithm Depth::getDefaultAlgorithm(const std::shared_ptr<Device>& device) {
    if (!device) throw std::runtime_error("Depth::getDefaultAlgorithm requires a device.");
    const auto supported = supportedOn(device);
    const auto platform = platformOf(device);
    std::optional<Size> size;
    // Skips the pair lookup when ToF is available and either the platform is not QRNC4 or STEREO
    // is not supported. A device with a ToF sensor and no stereo pair would otherwise fail with
    // the "no pair" error.
    if (!(contains(supported, A::TOF) && (platform != Platform::QRNC4 || !contains(supported, A::STEREO)))) {
        const auto pairs = stereoPairsOf(device);
        if (pairs.empty()) throw std::runtime_error(kNoPair);
        size = sensorSizeForPair(device, pairs.front());
    }
    const DeviceAbilities abilities{platform, supported, modelsOf(device, platform)};
    return selectBackend(abilities, size, kDefaultFps, false).algorithm;
}

// ------------------------------------------------------------------------------------ wiring

namespace {

// Cameras found for a pair; either side may be null, and callers create what is missing.
struct StereoCameras {
    std::shared_ptr<Camera> left;
    std::shared_ptr<Camera> right;
};

// Looks for cameras the user has already built on the pair's sockets so that they are reused. If
// several match one socket, the last in the pipeline's order is taken.
StereoCameras findStereoCameras(const Pipeline& pipeline, const StereoPair& pair, const std::shared_ptr<Device>& device) {
    StereoCameras cameras;
    for (const auto& node : pipeline.getAllNodes()) {
        if (std::string(node->getName()) != "Camera") continue;
        auto camera = std::dynamic_pointer_cast<Camera>(node);
        if (!camera) continue;
        // Sockets repeat from device to device, so a camera bound to another device must not
        // match. A camera with no device yet still counts.
        if (device && camera->getDevice() && camera->getDevice() != device) continue;
        if (!camera->isBuilt()) continue;
        if (camera->getBoardSocket() == pair.left) cameras.left = camera;
        if (camera->getBoardSocket() == pair.right) cameras.right = camera;
    }
    return cameras;
}

// Settles rate and size from the best source at hand. The rate comes from the caller, then from
// the faster of two existing cameras, then from the default. The size comes from the caller, then
// from the cameras, then from the sensors, and may stay empty.
std::pair<float, std::optional<Size>> resolveFpsAndSize(const std::shared_ptr<Device>& device, const StereoPair& pair,
                                                        const StereoCameras& cameras, std::optional<float> fps,
                                                        std::optional<Size> size) {
    float rate = fps.value_or(0.0f);
    // A rate of zero or below counts as not given. With cameras that were asked for 15 and 30 fps,
    // the result is 30.
    if (rate <= 0.0f && cameras.left && cameras.right) {
        rate = std::max(cameras.left->getMaxRequestedFps(), cameras.right->getMaxRequestedFps());
    }
    if (rate <= 0.0f) rate = kDefaultFps;
    if (size) return {rate, size};
    if (cameras.left && cameras.right) {
        const auto w = cameras.left->getMaxRequestedWidth();
        const auto h = cameras.left->getMaxRequestedHeight();
        // The cameras' sizes count only when both agree. Requests of 640x400 and 1280x800 say
        // nothing about the pair, so the sensor size is used.
        if (w != 0 && h != 0 && w == cameras.right->getMaxRequestedWidth() && h == cameras.right->getMaxRequestedHeight()) {
            return {rate, Size{w, h}};
        }
    }
    return {rate, sensorSizeForPair(device, pair)};
}

}  // namespace

void Depth::buildInternal() {
    auto& d = *pimpl;
    // Each output accessor comes through here, so a repeated call must do nothing.
    if (d.wired) return;
    const auto impl = pipeline.lock();
    // Not being in a pipeline is no error at this point; the node is wired when it is next used
    // inside one.
    if (!impl) return;
    Pipeline pipe(impl);
    auto device = getDevice();
    if (!device) {
        device = pipe.getDefaultDevice();
        // Stored on the node so that later getDevice calls agree with the device used for wiring.
        if (device) setDevice(device);
    }
    if (!device) {
        throw std::runtime_error(
            "Depth node requires a device (set on create, when added to a pipeline with a default device, or from "
            "pipeline at first wiring).");
    }

    // A failed wiring takes back what it made, so the pipeline never holds a half-built back-end.
    const auto childrenBefore = getChildren();
    const auto nodesBefore = pipe.getAllNodes();
    // Remembering the count lets the failure path cut off exactly the entries this attempt added
    // to nodeRefs.
    const auto holdersBefore = nodeRefs.size();
    try {
        d.wire(*this, pipe, device);
    } catch (...) {
        d.rollBack(*this, pipe, childrenBefore, nodesBefore);
        nodeRefs.resize(holdersBefore);  // the holders registered by this attempt are gone
        // The caller gets the original error. As wired is still false, the next output access
        // starts again from the beginning.
        throw;
    }
}


// Decides algorithm and config without creating any node. There are three ways through: a pinned
// config is only validated, ToF and platforms other than QRNC4 take a short path, and the rest
// weighs rate, size and available models.
void Depth::Impl::resolveWiring(const Pipeline& pipe, const std::shared_ptr<Device>& device) {
    if (toString(requested) == "UNKNOWN") {
        throw std::runtime_error(
            fmt::format("Depth: algorithm value {} is not a Depth algorithm.", static_cast<std::int32_t>(requested)));
    }
    const auto platform = platformOf(device);
    const auto models = modelsOf(device, platform);
    const auto supported = supportedOn(device);
    const DeviceAbilities abilities{platform, supported, models};

    if (pinned) {
        // Models matter only for a pinned NEURAL config, so other algorithms get an empty list.
        validatePinnedConfig(requested, *pinned, supported, requested == A::NEURAL ? models : std::vector<DeviceModelZoo>{});
        resolved = {requested, *pinned};
        // Only a size set by the caller is known here; wire repeats the width check with the size
        // actually wired.
        if (resolved.algorithm == A::STEREO && size) requireStereoWidthMultiple(size->first, size->second);
        return;
    }
    if (requested != A::AUTO && !contains(supported, requested)) {
        throw std::runtime_error(fmt::format("Depth algorithm {} is not supported on this device.", toString(requested)));
    }

    const bool qrnc4 = platform == Platform::QRNC4;
    // True for platforms other than QRNC4, for an explicit TOF request, and for a QRNC4 device
    // that has ToF but no STEREO. No neural model is chosen on this path.
    if (!qrnc4 || requested == A::TOF || (!contains(supported, A::STEREO) && contains(supported, A::TOF))) {
        Selection selection{requested, std::monostate{}};
        if (requested == A::AUTO) {
            selection.algorithm = selectBackend({platform, supported, {}}, std::nullopt, kDefaultFps, false).algorithm;
        }
        // The preset depends on rate and size, so the pair and any existing cameras are looked up
        // even though nothing is wired yet.
        if (selection.algorithm == A::STEREO) {
            const auto pair = selectStereoPair(stereoPairsOf(device), requestedPair);
            const auto cameras = findStereoCameras(pipe, pair, device);
            const auto [rate, wiredSize] = resolveFpsAndSize(device, pair, cameras, fps, size);
            if (wiredSize) requireStereoWidthMultiple(wiredSize->first, wiredSize->second);
            selection.config = stereoPresetFor(rate, wiredSize);
        }
        resolved = selection;
        return;
    }

    const auto pair = selectStereoPair(stereoPairsOf(device), requestedPair);
    const auto cameras = findStereoCameras(pipe, pair, device);
    const auto [rate, wiredSize] = resolveFpsAndSize(device, pair, cameras, fps, size);
    if (requested != A::AUTO) {
        resolved = {requested, std::monostate{}};
        // Without a known size there is nothing to compare with a profile, so the check is
        // skipped. NEURAL is not in the list because its frame size comes from the model.
        if (wiredSize && (requested == A::STEREO || requested == A::NEURAL_ASSISTED_STEREO || requested == A::GPU_STEREO)) {
            requireProfileFor(requested, *wiredSize);
        }
        // STEREO gets a preset and NEURAL a model; the remaining algorithms keep the empty config.
        if (requested == A::STEREO) {
            if (wiredSize) requireStereoWidthMultiple(wiredSize->first, wiredSize->second);
            resolved.config = stereoPresetFor(rate, wiredSize);
        } else if (requested == A::NEURAL) {
            resolved.config = neuralModelFor(rate, wiredSize, models);
        }
        return;
    }
    // True only when the caller fixed both rate and size; if either was inferred from cameras or
    // sensors, the choice is not strict.
    const bool strict = fps.has_value() && size.has_value();
    resolved = selectBackend(abilities, wiredSize, rate, strict);
    if (resolved.algorithm == A::STEREO && wiredSize) requireStereoWidthMultiple(wiredSize->first, wiredSize->second);
}

// Finds or creates both cameras of the pair, requests one output from each and reports the
// resulting size and rate. An existing camera gets an additional output request and is not built
// again.
Depth::StereoWiring Depth::Impl::ensureStereoOutputs(Depth& self, Pipeline& pipe, const std::shared_ptr<Device>& device,
                                                     const StereoPair& pair, std::optional<Size> outputSize) {
    auto cameras = findStereoCameras(pipe, pair, device);
    // Must be taken before the missing cameras are made, since afterwards both sides are set in
    // every case.
    const bool bothExisted = cameras.left && cameras.right;
    const auto makeCamera = [&](CameraBoardSocket socket) {
        auto camera = Camera::create(device);
        // The camera joins the pipeline itself and not this node's children, which is why rollBack
        // has to search for new cameras separately.
        pipe.add(camera);
        camera->build(socket);
        return camera;
    };
    if (!cameras.left) cameras.left = makeCamera(pair.left);
    if (!cameras.right) cameras.right = makeCamera(pair.right);
    (void)self;

    // Without a given size, the size two existing cameras agree on is taken over. If one camera
    // was just made, or the two differ, both are asked for full resolution below.
    if (!outputSize && bothExisted) {
        const auto w = cameras.left->getMaxRequestedWidth();
        const auto h = cameras.left->getMaxRequestedHeight();
        if (w != 0 && h != 0 && w == cameras.right->getMaxRequestedWidth() && h == cameras.right->getMaxRequestedHeight()) {
            outputSize = Size{w, h};
        }
    }
    StereoWiring wiring;
    if (outputSize) {
        wiring.left = cameras.left->requestOutput(*outputSize, std::nullopt, ImgResizeMode::CROP, fps);
        wiring.right = cameras.right->requestOutput(*outputSize, std::nullopt, ImgResizeMode::CROP, fps);
        if (wiring.left == nullptr || wiring.right == nullptr) throw std::runtime_error("Camera stereo output request failed.");
    } else {
        wiring.left = cameras.left->requestFullResolutionOutput(std::nullopt, fps, false);
        wiring.right = cameras.right->requestFullResolutionOutput(std::nullopt, fps, false);
        if (wiring.left == nullptr || wiring.right == nullptr) {
            throw std::runtime_error("Camera full-resolution stereo output request failed.");
        }
    }
    // Read after the requests above, so that this node's own output is included.
    wiring.width = cameras.left->getMaxRequestedWidth();
    wiring.height = cameras.left->getMaxRequestedHeight();
    if (wiring.width == 0 || wiring.height == 0) throw std::runtime_error("Depth: failed to determine wired stereo resolution.");
    // The faster camera sets the reported rate: 15 and 30 give 30.
    wiring.fps = std::max(cameras.left->getMaxRequestedFps(), cameras.right->getMaxRequestedFps());
    return wiring;
}

// Wires the ToF and stereo fusion back-end and returns the rate it runs at. The rate is settled
// before any camera is made, because ToFStereoFusion::build refuses a camera slower than the
// fusion.
float Depth::Impl::wireFusion(Depth& self, Pipeline& pipe, const std::shared_ptr<Device>& device, const StereoPair& pair) {
    auto cameras = findStereoCameras(pipe, pair, device);
    float rate = resolveFpsAndSize(device, pair, cameras, fps, size).first;
    // -1 marks a rate that is not set; a camera that does not exist yet is treated the same way.
    const auto sensorRate = [](const std::shared_ptr<Camera>& camera) { return camera ? camera->properties.fps : -1.0f; };
    // With no rate from the caller, fusion slows down to the slowest camera. A starting rate of 30
    // with a left camera at 20 and an unset right one gives 20. A rate from the caller is kept as
    // it is and may fail the check below.
    if (!fps) {
        for (const float cameraRate : {sensorRate(cameras.left), sensorRate(cameras.right)}) {
            if (cameraRate != -1.0f) rate = std::min(rate, cameraRate);
        }
    }
    const std::pair<const char*, float> rates[] = {{"left", sensorRate(cameras.left)}, {"right", sensorRate(cameras.right)}};
    for (const auto& [side, cameraRate] : rates) {
        // Can only be true when the caller gave a rate, since otherwise the rate was lowered to
        // fit just above.
        if (cameraRate != -1.0f && cameraRate < rate) {
            throw std::runtime_error(fmt::format("Depth: TOF_STEREO_FUSION camera {} FPS ({}) must not be below fusion FPS ({}).",
                                                 side, cameraRate, rate));
        }
    }
    const auto makeCamera = [&](CameraBoardSocket socket) {
        auto camera = Camera::create(device);
        pipe.add(camera);
        // Built at the fusion rate, so a new camera meets the minimum that fusion demands.
        camera->build(socket, std::nullopt, rate);
        return camera;
    };
    if (!cameras.left) cameras.left = makeCamera(pair.left);
    if (!cameras.right) cameras.right = makeCamera(pair.right);
    tofStereoFusion = beta::node::ToFStereoFusion::create(device);
    // Added before build because the ToF node inside searches the pipeline for taken sockets, and
    // outside a pipeline it would find none.
    self.add(tofStereoFusion);
    tofStereoFusion->build(cameras.left, cameras.right, rate);
    depth = &tofStereoFusion->depth;
    confidence = &tofStereoFusion->confidence;
    // The fusion node has no rectified pair of its own; the one from its neural depth child is
    // handed out.
    rectifiedLeft = &tofStereoFusion->neuralDepth->rectifiedLeft;
    rectifiedRight = &tofStereoFusion->neuralDepth->rectifiedRight;
    logSize = Size{cameras.left->getMaxRequestedWidth(), cameras.left->getMaxRequestedHeight()};
    return rate;
}

// Adds the alignment step when a target was set. The back-end must be in place already, since its
// depth output is the source. Confidence and rectified outputs are left as the back-end delivers
// them.
void Depth::Impl::wireAlignment(Depth& self, Platform platform) {
    if (alignTo == nullptr) return;
    if (depth == nullptr) throw std::runtime_error("Depth: cannot align an unbound depth output.");
    // StereoDepth takes the alignment target itself on these platforms, so no extra node is needed
    // and the depth pointer stays as it is.
    if (platform != Platform::QRNC4 && resolved.algorithm == A::STEREO) {
        alignTo->link((*stereoDepth)->inputAlignTo);
        return;
    }
    imageAlign = std::make_unique<Subnode<ImageAlign>>(self, "imageAlign");
    auto& align = **imageAlign;
    // ImageAlign is put on the host for platforms other than QRNC4.
    if (platform != Platform::QRNC4) align.setRunOnHost(true);
    // The back-end's depth must be linked before the pointer is moved below; in the other order
    // the align node would be fed its own output.
    depth->link(align.input);
    alignTo->link(align.inputAlignTo);
    depth = &align.outputAligned;
}

// Carries out one wiring attempt: resolve the request, build the chosen back-end, add alignment,
// log, and mark the node as wired. It may throw at any step up to there and does not clean up
// itself; buildInternal does that through rollBack.
void Depth::Impl::wire(Depth& self, Pipeline& pipe, const std::shared_ptr<Device>& device) {
    resolveWiring(pipe, device);
    const auto platform = platformOf(device);
    std::optional<StereoPair> pair;
    // ToF needs no pair, and asking for one would throw on a device that has none.
    if (resolved.algorithm != A::TOF) pair = selectStereoPair(stereoPairsOf(device), requestedPair);

    float wiredFps = 0.0f;
    logSize.reset();
    switch (resolved.algorithm) {
        case A::STEREO: {
            stereoDepth = std::make_unique<Subnode<StereoDepth>>(self, "stereoDepth");
            auto& node = **stereoDepth;
            const auto wiring = ensureStereoOutputs(self, pipe, device, *pair, size);
            // resolveWiring may not have known the size, so the width is checked again with the
            // one the cameras really deliver.
            requireStereoWidthMultiple(wiring.width, wiring.height);
            const auto* preset = std::get_if<StereoDepth::PresetMode>(&resolved.config);
            node.setDefaultProfilePreset(preset ? *preset : StereoDepth::PresetMode::DEFAULT);
            wiring.left->link(node.left);
            wiring.right->link(node.right);
            depth = &node.depth;
            confidence = &node.confidenceMap;
            rectifiedLeft = &node.rectifiedLeft;
            rectifiedRight = &node.rectifiedRight;
            wiredFps = wiring.fps;
            logSize = Size{wiring.width, wiring.height};
            break;
        }
        case A::NEURAL: {
            const auto* chosen = std::get_if<DeviceModelZoo>(&resolved.config);
            const auto model = chosen ? *chosen : DeviceModelZoo::NEURAL_DEPTH_MEDIUM;
            // The model fixes the frame size, and both the camera outputs and the rectification
            // output below use it. A size set by the caller only influences which model is chosen.
            const auto [inputWidth, inputHeight] = NeuralDepth::getInputSize(model);
            neuralDepth = std::make_unique<Subnode<NeuralDepth>>(self, "neuralDepth");
            auto& node = **neuralDepth;
            const auto wiring = ensureStereoOutputs(
                self, pipe, device, *pair, Size{static_cast<std::uint32_t>(inputWidth), static_cast<std::uint32_t>(inputHeight)});
            wiring.left->link(node.left);
            wiring.right->link(node.right);
            // The child is wired by hand here, so model and rectification size must be set
            // explicitly and must belong to the same model.
            node.neuralNetwork->setModelFromDeviceZoo(model);
            node.rectification->setOutputSize(static_cast<std::uint32_t>(inputWidth), static_cast<std::uint32_t>(inputHeight));
            depth = &node.depth;
            confidence = &node.confidence;
            rectifiedLeft = &node.rectification->output1;
            rectifiedRight = &node.rectification->output2;
            wiredFps = wiring.fps;
            logSize = Size{wiring.width, wiring.height};
            break;
        }
        case A::NEURAL_ASSISTED_STEREO: {
            neuralAssistedStereo = std::make_shared<NeuralAssistedStereo>(device);
            self.add(neuralAssistedStereo);
            const auto wiring = ensureStereoOutputs(self, pipe, device, *pair, size);
            // The cameras deliver unrectified frames, so the group is told to rectify them. This
            // back-end uses the NANO model whatever the rate or size.
            neuralAssistedStereo->build(*wiring.left, *wiring.right, DeviceModelZoo::NEURAL_DEPTH_NANO, true);
            depth = &neuralAssistedStereo->stereoDepth->depth;
            // Confidence belongs to the final stereo match, not to the neural pass that guides it.
            confidence = &neuralAssistedStereo->stereoDepth->confidenceMap;
            rectifiedLeft = &neuralAssistedStereo->rectification->output1;
            rectifiedRight = &neuralAssistedStereo->rectification->output2;
            wiredFps = wiring.fps;
            logSize = Size{wiring.width, wiring.height};
            break;
        }
        case A::TOF: {
            tof = ToF::create(device);
            // Added before build so that the search for a free ToF socket sees the other nodes of
            // the pipeline.
            self.add(tof);
            tof->build(CameraBoardSocket::AUTO, ToFConfig::Profile::BALANCED, fps);
            // The rectified pointers stay null for ToF, and that is what makes hasRectifiedOutputs
            // return false.
            depth = &tof->depth;
            confidence = &tof->confidence;
            break;
        }
        case A::GPU_STEREO: {
            gpuStereo = std::make_unique<Subnode<GPUStereo>>(self, "gpuStereo");
            auto& node = **gpuStereo;
            const auto wiring = ensureStereoOutputs(self, pipe, device, *pair, size);
            // The rectified pair handed out below comes from this child's own rectification, so it
            // has to be on.
            node.setRectification(true);
            wiring.left->link(node.left);
            wiring.right->link(node.right);
            depth = &node.depth;
            confidence = &node.confidenceMap;
            rectifiedLeft = &(*node.rectification)->output1;
            rectifiedRight = &(*node.rectification)->output2;
            wiredFps = wiring.fps;
            logSize = Size{wiring.width, wiring.height};
            break;
        }
        case A::TOF_STEREO_FUSION:
            wiredFps = wireFusion(self, pipe, device, *pair);
            break;
        // resolveWiring replaces AUTO with a concrete algorithm; this catches a selection that
        // still holds it.
        case A::AUTO: throw std::runtime_error("Depth: AUTO must be resolved before wiring.");
        default:
            throw std::runtime_error(fmt::format("Depth: algorithm value {} is not a Depth algorithm.",
                                                 static_cast<std::int32_t>(resolved.algorithm)));
    }

    // Comes after the switch because it reads the depth pointer and may replace it.
    wireAlignment(self, platform);

    const float requestedFps = fps.value_or(0.0f);
    // The rate shown in the log, without effect on the wiring. Fusion shows the rate it settled
    // on; otherwise a positive rate from the caller comes first, then the cameras' rate, then the
    // default. With no rate given and cameras at 15, the log says 15.0.
    float shownFps = kDefaultFps;
    if (resolved.algorithm == A::TOF_STEREO_FUSION) {
        shownFps = wiredFps;
    } else if (requestedFps > 0.0f) {
        shownFps = requestedFps;
    } else if (resolved.algorithm != A::TOF && wiredFps > 0.0f) {
        shownFps = wiredFps;
    }
    if (resolved.algorithm == A::TOF) {
        self.getLogger()->info("Depth wired: algorithm={}, config={}, fps={:.1f}, resolution=sensor-native",
                               toString(resolved.algorithm), toString(resolved.config), shownFps);
    } else {
        self.getLogger()->info("Depth wired: algorithm={}, config={}, fps={:.1f}, resolution={}x{}",
                               toString(resolved.algorithm), toString(resolved.config), shownFps,
                               logSize ? logSize->first : 0, logSize ? logSize->second : 0);
    }
    // Set together with the flag at the very end, so an attempt that throws leaves neither behind.
    resolvedPair = pair;
    wired = true;
}

// Undoes a failed wiring by comparing the present nodes with the two lists taken before it. Links
// into the new nodes are cut first, then the nodes are removed, and last the holders and pointers
// are cleared.
void Depth::Impl::rollBack(Depth& self, Pipeline& pipe, const std::vector<std::shared_ptr<Node>>& childrenBefore,
                           const std::vector<std::shared_ptr<Node>>& nodesBefore) {
    const auto isNew = [](const std::vector<std::shared_ptr<Node>>& before, const std::shared_ptr<Node>& node) {
        return std::find(before.begin(), before.end(), node) == before.end();
    };
    // Every node made by this attempt: new children of this node with their subtrees, and
    // cameras added to the pipeline.
    std::unordered_set<const Node*> made;
    std::vector<std::shared_ptr<Node>> newChildren;
    for (const auto& child : self.getChildren()) {
        if (!isNew(childrenBefore, child)) continue;
        newChildren.push_back(child);
        made.insert(child.get());
        // The whole subtree is collected, because a link from outside may end at a node deep
        // inside a back-end.
        for (const auto& below : child->getAllNodes()) made.insert(below.get());
    }
    std::vector<std::shared_ptr<Node>> newCameras;
    for (const auto& node : pipe.getAllNodes()) {
        // A negative parent id marks a node at the top level of the pipeline. Nodes below the new
        // children are skipped, since they leave with their parent.
        if (isNew(nodesBefore, node) && !made.count(node.get()) && node->getParentId() < 0) newCameras.push_back(node);
    }
    // Links from nodes that stay into the made ones go first; the made nodes' own links leave
    // with them.
    for (const auto& node : nodesBefore) {
        for (auto* output : node->getOutputRefs()) {
            for (const auto& connection : output->getConnections()) {
                // Affects, for example, a camera the user had built before, whose output was just
                // linked to the new back-end, or the alignment target linked to imageAlign.
                if (made.count(&connection.input->getParent())) output->unlink(*connection.input);
            }
        }
    }
    for (const auto& child : newChildren) self.remove(child);
    for (const auto& camera : newCameras) pipe.remove(camera);
    // Runs after the removals, so the raw pointers collected in made were still valid while the
    // links were cut.
    resetChildren();
    // Otherwise getResolvedAlgorithm would go on naming a back-end that no longer exists.
    // resolvedPair needs no reset, as it is written only on success.
    resolved = {};
    logSize.reset();
}

}  // namespace tavk::node
