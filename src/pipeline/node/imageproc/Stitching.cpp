// The application-facing side of the Stitching node: settings with their checks, the two builds
// and the hand-over of settings to a running node.
#include "tavk/pipeline/node/Stitching.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "common/math/MatrixMath.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::node {

namespace {

// Own inputs of a node made from a record: what the Sync subnode's map would have made.
const Node::InputDescription OWN_INPUT{"", "", false, 10, {{DatatypeEnum::Buffer, true}}, false};

// The text in what opens the message and the size is appended, as in "The view must not be empty,
// got 0x720 pixels". One zero side is enough to fail.
void checkSize(std::uint32_t width, std::uint32_t height, const char* what) {
    if (width == 0 || height == 0) throw std::runtime_error(fmt::format("{}, got {}x{} pixels", what, width, height));
}

void checkPlane(const StitchingProperties::Plane& plane) {
    // A NaN component compares unequal to zero, so such a normal counts as non-zero.
    const auto& n = plane.normal;
    if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) throw std::runtime_error("The plane normal must not be a zero vector");
}

}  // namespace

// A node made for a device takes its inputs from the Sync subnode, so its frames pass through that
// subnode first; buildInternal links the subnode's output to inSync.
Stitching::Stitching(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)), inputs(sync->inputs) {}

// A node made from a record has its own input map and no Sync subnode. The inputs are created here
// from the recorded count, so a later build call on a node with recorded inputs is refused as
// already built.
Stitching::Stitching(std::unique_ptr<StitchingProperties> props)
    : DeviceNodeCRTP(std::move(props)), inputs(ownInputs.emplace(*this, "inputs", OWN_INPUT)) {
    createInputNames(properties.numInputs);
    initializeHostState();
}

Stitching::~Stitching() = default;

// Common path of the setters: the edit and the flag happen under one lock, so takeSettings sees
// both or neither. Checks belong before this call, so that a refused value leaves the record and
// the flag untouched. The mutex is not recursive: apply must not call a getter or another setter.
template <class F>
void Stitching::change(F&& apply) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    apply(properties);
    settingsChanged.store(true);
}

// Returns by value (plain auto drops references), so the result stays valid after the lock is
// released. The const view keeps a getter from changing the record without raising the flag.
template <class F>
auto Stitching::read(F&& get) const {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return get(static_cast<const StitchingProperties&>(properties));
}

void Stitching::setMode(Mode mode) {
    change([&](auto& p) { p.mode = mode; });
}
Stitching::Mode Stitching::getMode() const {
    return read([](const auto& p) { return p.mode; });
}

// A refused model throws std::invalid_argument, which is not a std::runtime_error as in the other
// setters' checks; a handler for the latter alone would miss it.
void Stitching::setCameraModel(CameraModel model) {
    if (model != CameraModel::Perspective && model != CameraModel::Equirectangular && model != CameraModel::Cylindrical)
        throw std::invalid_argument(
            fmt::format("Stitching supports Equirectangular, Cylindrical and Perspective camera models, not {}",
                        impl::mat::modelName(model)));
    change([&](auto& p) { p.cameraModel = model; });
}
CameraModel Stitching::getCameraModel() const {
    return read([](const auto& p) { return p.cameraModel; });
}

void Stitching::setContinuous(bool continuous) {
    change([&](auto& p) { p.continuous = continuous; });
}
bool Stitching::getContinuous() const {
    return read([](const auto& p) { return p.continuous; });
}

// registerBestOfN counts accepted registrations up to this number before it fixes the best: 1
// fixes the first accepted one, while 5 compares five.
void Stitching::setEstimationFrames(std::uint32_t frames) {
    if (frames == 0) throw std::runtime_error("Stitching needs at least one estimation frame");
    change([&](auto& p) { p.estimationFrames = frames; });
}
std::uint32_t Stitching::getEstimationFrames() const {
    return read([](const auto& p) { return p.estimationFrames; });
}

void Stitching::setMaxPanoramaSize(std::uint32_t width, std::uint32_t height) {
    checkSize(width, height, "The maximum panorama size must not be empty");
    // Both sides change under one lock, so a running node can't take the new width with the old
    // height.
    change([&](auto& p) {
        p.maxPanoramaWidth = width;
        p.maxPanoramaHeight = height;
    });
}

// Stored without a check. createPanoramaStitcher hands it to OpenCV, so a new value affects only a
// stitcher created afterwards.
void Stitching::setPanoConfidenceThreshold(double threshold) {
    change([&](auto& p) { p.panoConfidenceThreshold = threshold; });
}
double Stitching::getPanoConfidenceThreshold() const {
    return read([](const auto& p) { return p.panoConfidenceThreshold; });
}

void Stitching::setSeamFinder(SeamFinder seamFinder) {
    change([&](auto& p) { p.seamFinder = seamFinder; });
}
Stitching::SeamFinder Stitching::getSeamFinder() const {
    return read([](const auto& p) { return p.seamFinder; });
}

void Stitching::setPlane(const Plane& plane) {
    checkPlane(plane);
    change([&](auto& p) { p.plane = plane; });
}
void Stitching::setPlane(const Point3f& point, const Point3f& normal, LengthUnit unit) {
    setPlane(Plane{point, normal, unit});
}
std::optional<Stitching::Plane> Stitching::getPlane() const {
    return read([](const auto& p) { return p.plane; });
}

void Stitching::setView(const VirtualCamera& view) {
    checkSize(view.width, view.height, "The view must not be empty");
    // Written so that a NaN focal length fails too.
    if (!(view.intrinsics[0][0] > 0.0f && view.intrinsics[1][1] > 0.0f))
        throw std::runtime_error("The view needs a positive focal length");
    change([&](auto& p) { p.view = view; });
}
// Emptying the optional is what marks the view as automatic; getView then returns nullopt.
void Stitching::setViewAuto() {
    change([](auto& p) { p.view.reset(); });
}
std::optional<Stitching::VirtualCamera> Stitching::getView() const {
    return read([](const auto& p) { return p.view; });
}

void Stitching::setMaxViewSize(std::uint32_t width, std::uint32_t height) {
    checkSize(width, height, "The maximum view size must not be empty");
    change([&](auto& p) {
        p.maxViewWidth = width;
        p.maxViewHeight = height;
    });
}

void Stitching::setMaxRange(float value, LengthUnit unit) {
    // The negated comparison refuses NaN along with zero and negative values; infinity passes.
    if (!(value > 0.0f)) throw std::runtime_error(fmt::format("The maximum range must be positive, got {}", value));
    // Kept in centimetres; units without a factor (METER, CUSTOM) count as metres.
    const float centimetres = value * (100.0f / getLengthUnitMultiplier(unit));
    change([&](auto& p) { p.maxRange = centimetres; });
}
// Inverse of the conversion in setMaxRange. With a multiplier of 1000, 2000 is stored as 2000 *
// 0.1 = 200 and read back as 10 * 200 = 2000, apart from float rounding.
float Stitching::getMaxRange(LengthUnit unit) const {
    const float centimetres = read([](const auto& p) { return p.maxRange; });
    return (getLengthUnitMultiplier(unit) / 100.0f) * centimetres;
}

// The range is half open: 0 and 89.9 are accepted, 90 is not. NaN fails both comparisons and is
// refused too.
void Stitching::setMinIncidenceAngle(float degrees) {
    if (!(degrees >= 0.0f && degrees < 90.0f))
        throw std::runtime_error(
            fmt::format("The minimum incidence angle must be within [0, 90) degrees, got {}", degrees));
    change([&](auto& p) { p.minIncidenceAngle = degrees; });
}
float Stitching::getMinIncidenceAngle() const {
    return read([](const auto& p) { return p.minIncidenceAngle; });
}

void Stitching::setUseInputCalibration(bool use) {
    change([&](auto& p) { p.useInputCalibration = use; });
}
bool Stitching::getUseInputCalibration() const {
    return read([](const auto& p) { return p.useInputCalibration; });
}

// Changes no setting: the raised flag alone makes the next takeSettings report a change. No lock
// is needed, since there is no record edit for the flag to agree with.
void Stitching::resetTransform() {
    settingsChanged.store(true);
}

// The Sync subnode has to run on the same side as this node. buildInternal repeats the hand-over.
void Stitching::setRunOnHost(bool onHost) {
    hostRun = onHost;
    if (sync) sync->setRunOnHost(onHost);
}

void Stitching::setSyncThreshold(std::chrono::nanoseconds threshold) {
    if (!sync) {
        // Nothing holds the value: say so rather than drop it silently.
        logger::warn("Stitching node made from a properties record has no Sync subnode; sync threshold of {} ns not kept",
                     threshold.count());
        return;
    }
    sync->setSyncThreshold(threshold);
}

// Counts the created names rather than reading numInputs. The names are guarded by the same mutex,
// hence the detour through read.
std::size_t Stitching::getNumInputs() const {
    return read([this](const auto&) { return inputNames.size(); });
}

// A node can be built once, and the names created by the first build are the sign of it. Since
// build runs this check before it creates inputs, a refusal changes nothing.
void Stitching::checkBuildable(std::uint64_t count) const {
    if (getNumInputs() != 0) throw std::runtime_error("Stitching node was already built");
    if (count < 2) throw std::runtime_error(fmt::format("Stitching node needs at least two inputs, got {}", count));
}

void Stitching::createInputNames(std::uint64_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto name = fmt::format("input{}", i);
        auto& input = inputs[name];
        // A non-blocking queue of four: when a source gets ahead, old frames give way instead of
        // stalling the source.
        input.setBlocking(false);
        input.setMaxSize(4);
        names.push_back(std::move(name));
    }
    // The names are published in one step after the inputs exist, so a concurrent getNumInputs
    // sees none or the full count.
    std::lock_guard<std::mutex> lock(settingsMutex);
    inputNames = std::move(names);
}

std::shared_ptr<Stitching> Stitching::build(const std::vector<Output*>& sources) {
    // Null sources are found before inputs are created or linked, so this failure needs no
    // undoing.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i] == nullptr) throw std::runtime_error(fmt::format("Stitching source {} is null", i));
    }
    checkBuildable(sources.size());
    createInputNames(sources.size());
    change([&](auto& p) { p.numInputs = static_cast<std::uint32_t>(sources.size()); });
    // Declared outside the try block because the handler needs it: if link 2 of 3 throws, linked
    // is 2 and just sources 0 and 1 are unlinked.
    std::size_t linked = 0;
    try {
        for (; linked < sources.size(); ++linked) sources[linked]->link(inputs[inputNames[linked]]);
    } catch (...) {
        // A refused link leaves the node unbuilt, so a corrected build can follow.
        for (std::size_t j = 0; j < linked; ++j) sources[j]->unlink(inputs[inputNames[j]]);
        // This call locks settingsMutex itself, so it must finish before the guard below takes the
        // mutex; the other order would deadlock.
        change([](auto& p) { p.numInputs = 0; });
        std::lock_guard<std::mutex> lock(settingsMutex);
        inputNames.clear();
        throw;
    }
    return std::static_pointer_cast<Stitching>(shared_from_this());
}

// Creates the inputs without linking them; the caller connects its sources to input0, input1 and
// so on.
std::shared_ptr<Stitching> Stitching::build(std::uint64_t count) {
    checkBuildable(count);
    createInputNames(count);
    change([&](auto& p) { p.numInputs = static_cast<std::uint32_t>(count); });
    return std::static_pointer_cast<Stitching>(shared_from_this());
}

void Stitching::buildInternal() {
    initializeHostState();
    if (!sync) return;
    sync->out.link(inSync);
    sync->setRunOnHost(hostRun);
}

// Reading the flag also clears it, so one change is reported once. A setter that runs after the
// copy raises it again for the next call. The caller works on its own copy and needs no lock
// afterwards.
Stitching::Settings Stitching::takeSettings() {
    Settings taken;
    // Setters raise the flag while they hold the mutex, so flag and copy agree.
    std::lock_guard<std::mutex> lock(settingsMutex);
    taken.changed = settingsChanged.exchange(false);
    taken.record = properties;
    return taken;
}

}  // namespace tavk::node
