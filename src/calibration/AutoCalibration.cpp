// The AutoCalibration node: construction, wiring of its children, the build-time choices
// (data threshold, frame pools, output throttling) and its seams.
#include "tavk/pipeline/node/AutoCalibration.hpp"

#include <stdexcept>
#include <thread>

#include "calibration/AutoCalibrationImpl.hpp"
#include "device/session/threads/PipelineRelease.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/device/EepromError.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "pipeline/node/internal/ZiprailBridge.hpp"
#include "pipeline/node/internal/ZiprailOut.hpp"
#include "tavk/utility/Telemetry.hpp"

namespace tavk::node {

namespace {

// The production hooks for clock, sleeping and telemetry. Each lambda looks up its target when
// called, so building the table does not touch the telemetry instance.
AutoCalibrationSeams defaultSeams() {
    AutoCalibrationSeams seams;
    seams.now = [] { return AutoCalibrationSeams::Clock::now(); };
    seams.pauseStep = [](std::chrono::seconds step) { std::this_thread::sleep_for(step); };
    seams.telemetryEnabled = [] { return utility::Telemetry::isTelemetryEnabled(); };
    seams.addAggregateMetrics = [](std::function<void(nlohmann::json&)> callback) {
        return utility::Telemetry::getInstance().addAggregateMetrics(std::move(callback));
    };
    seams.removeAggregateMetrics = [](std::uint64_t id) { utility::Telemetry::getInstance().removeAggregateMetrics(id); };
    seams.event = [](const DeviceBase& device, const std::string& name, nlohmann::json properties) {
        utility::Telemetry::getInstance().event(device, name, std::move(properties));
    };
    return seams;
}

// Throttling of the device's link-out behind the Gate: image pairs for calibration must not
// crowd the application's own streams.
constexpr std::int32_t kGateBytesPerSecond = 10240000;
constexpr std::int32_t kGatePacketSize = 100000;
constexpr std::int32_t kGateRate = 5;
constexpr int kQrnc2ExtraIspFrames = 3;
// Minimum data confidence by lens type; wide lenses get the lower bar. Used only when the
// configuration leaves the threshold negative.
constexpr double kWideLensDataThreshold = 0.65;
constexpr double kDataThreshold = 0.85;

}  // namespace

// One table shared by the whole process, built on first use and returned by mutable reference so
// that hooks can be replaced. Assignments to it are not synchronised, so replace hooks only while
// no node is using them.
AutoCalibrationSeams& autoCalibrationSeams() {
    static AutoCalibrationSeams seams = defaultSeams();
    return seams;
}

void resetAutoCalibrationSeams() {
    // A pipeline its application let go of may still be destroying its nodes on the release
    // thread, and a node's destructor calls the seams.
    session::waitForHandedOverReleases();
    autoCalibrationSeams() = defaultSeams();
}

// left and right are taken from sync's input map, so sync must already exist when they are
// initialised.
AutoCalibration::AutoCalibration(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)),
      left(sync->inputs["left"]),
      right(sync->inputs["right"]),
      impl(std::make_unique<Impl>(*this)) {}

AutoCalibration::~AutoCalibration() {
    // An id of 0 means no telemetry callback was registered, as when telemetry was off in
    // buildInternal.
    if (impl && impl->telemetryAggregateId != 0) {
        autoCalibrationSeams().removeAggregateMetrics(impl->telemetryAggregateId);
        impl->telemetryAggregateId = 0;
    }
}

void AutoCalibration::setRunOnHost(bool onHost) {
    impl->hostRun = onHost;
}

bool AutoCalibration::runOnHost() const {
    return impl->hostRun;
}

// Wires both cameras through sync and gate into vernierFit, and connects the queues that carry
// commands in and results out. Null cameras are rejected before anything is linked. The node must
// be owned by a shared_ptr, because the result comes from shared_from_this.
std::shared_ptr<AutoCalibration> AutoCalibration::build(const std::shared_ptr<Camera>& leftCamera,
                                                        const std::shared_ptr<Camera>& rightCamera) {
    if (!leftCamera || !rightCamera) {
        throw std::invalid_argument("AutoCalibration::build requires non-null camera pointers");
    }
    // Sync and gate stay on the device whatever setRunOnHost was given; that call only records a
    // flag in impl.
    sync->setRunOnHost(false);
    gate->setRunOnHost(false);
    leftCamera->requestIspOutput(std::nullopt)->link(left);
    rightCamera->requestIspOutput(std::nullopt)->link(right);
    sync->out.link(gate->input);
    gate->output.link(vernierFit->inSync);
    const auto device = getDevice();
    // Without a device the pool sizes are left alone and the wiring goes on.
    if (device && device->getPlatform() == Platform::QRNC2) {
        addPoolsForAutoCalibration(leftCamera, kQrnc2ExtraIspFrames);
        addPoolsForAutoCalibration(rightCamera, kQrnc2ExtraIspFrames);
    }
    vernierFitCommandQueue.link(vernierFit->inputControl);
    gateControlQueue.link(gate->inputControl);
    vernierFit->calibrationOutput.link(vernierFitQueue);
    vernierFit->coverageResult.link(coverageQueue);
    vernierFit->metricsOutput.link(metricsQueue);
    // A second consumer of the same gate output that feeds vernierFit, so closing the gate stops
    // both.
    gate->output.link(gateOutput);
    // The gate starts closed, so image pairs flow only after a message on gateControlQueue opens
    // it.
    gate->initialConfig->open = false;
    gate->initialConfig->fps = kGateRate;
    // Holds a single pair, so that old pairs do not pile up in front of the fit.
    vernierFit->inSync.setMaxSize(1);
    return std::static_pointer_cast<AutoCalibration>(shared_from_this());
}

// This and the other world constraint methods forward to vernierFit, which holds the constraints;
// none of them stores a copy here.
void AutoCalibration::setWorldConstraints(const WorldConstraints& constraints) {
    vernierFit->setWorldConstraints(constraints);
}

void AutoCalibration::setWorldConstraintsFromFile(const std::filesystem::path& path) {
    vernierFit->setWorldConstraintsFromFile(path);
}

void AutoCalibration::setWorldConstraintsFromJson(const std::string& json) {
    vernierFit->setWorldConstraintsFromJson(json);
}

void AutoCalibration::clearWorldConstraints() {
    vernierFit->clearWorldConstraints();
}

std::optional<WorldConstraints> AutoCalibration::getWorldConstraints() const {
    return vernierFit->getWorldConstraints();
}

// Sets impl->logger, which postBuildStage uses without a check, so this has to run first.
void AutoCalibration::buildInternal() {
    impl->logger = getLogger();
    impl->telemetry = std::make_shared<TelemetryAggregateState>();
    const std::shared_ptr<TelemetryAggregateState> state = impl->telemetry;
    auto& seams = autoCalibrationSeams();
    if (seams.telemetryEnabled()) {
        // The callback captures the shared state and not the node, so the state stays alive for as
        // long as the callback does. The lock is needed because metrics may be collected on
        // another thread.
        impl->telemetryAggregateId = seams.addAggregateMetrics([state](nlohmann::json& properties) {
            std::lock_guard<std::mutex> lock(state->mutex);
            TelemetryAggregateState::appendProperties(properties, *state);
        });
    }
    // A negative threshold means unset; 0.0 or above is the application's own choice and is kept.
    if (initialConfig->dataConfidenceThreshold < 0.0) {
        // A device whose calibration cannot be read is still worth calibrating: the general
        // threshold serves until a cycle reads one.
        bool wide = false;
        try {
            // Throws for a null device as well as for an unreadable calibration; either way wide
            // stays false and 0.85 is used.
            wide = areLensesWide(getDevice());
        } catch (const std::exception& e) {
            impl->logger->warn(
                "AutoCalibration: cannot read the device calibration to choose the data confidence threshold ({}); "
                "using {:.2f}",
                e.what(), kDataThreshold);
        }
        initialConfig->dataConfidenceThreshold = wide ? kWideLensDataThreshold : kDataThreshold;
    }
}

void AutoCalibration::postBuildStage() {
    const auto bridge = gate->output.getZiprailBridge();
    // A missing bridge is not an error: the node still works, but its output runs without the
    // limits below.
    if (!bridge || !bridge->ziprailOut) {
        impl->logger->warn("AutoCalibration: missing Ziprail bridge; skipping output throttling setup.");
        return;
    }
    auto& linkOut = *bridge->ziprailOut;
    linkOut.setBytesPerSecondLimit(kGateBytesPerSecond);
    linkOut.setPacketSize(kGatePacketSize);
    // One slot and no blocking, so a slow link cannot hold up the gate, which also feeds
    // vernierFit.
    linkOut.in.setMaxSize(1);
    linkOut.in.setBlocking(false);
}

// Adds to a pool size that was already set, so 4 with 3 extra becomes 7. A size of zero or less
// counts as unset and becomes 6, whatever extra is. Calling it twice on one camera adds the extra
// twice.
void addPoolsForAutoCalibration(const std::shared_ptr<Camera>& camera, int extra) {
    const auto pool = camera->getIspNumFramesPool();
    camera->setIspNumFramesPool(pool > 0 ? pool + extra : 6);
}

// Splits the hardware configuration at dashes, and the first token starting with FV decides:
// "A-FV05-B" is wide, "A-FV02-FV01" is not. The match is exact, so "FV010" is not wide either.
// With no such token the answer is false.
bool areLensesWide(const std::shared_ptr<Device>& device) {
    if (!device) throw std::invalid_argument("areLensesWide requires a device");
    const std::string conf = device->getCalibration().getEepromData().hardwareConf;
    std::size_t start = 0;
    // Equality is allowed because after a trailing dash start equals the length, where substr
    // gives an empty token rather than throwing.
    while (start <= conf.size()) {
        const auto end = conf.find('-', start);
        const auto token = conf.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (token == "FV01" || token == "FV05") return true;
        if (token.rfind("FV", 0) == 0) return false;
        // Must come before the advance: npos + 1 wraps to 0 and would restart the scan forever.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace tavk::node
