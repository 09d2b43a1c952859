// The VernierFit node: ports, setters, build steps, run loop and command dispatch.
#include "tavk/pipeline/node/VernierFit.hpp"

#include <fmt/format.h>

#include "calibration/VernierFitImpl.hpp"
#include "device/session/threads/PipelineRelease.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/CalibrationQuality.hpp"
#include "tavk/pipeline/datatype/VernierFitResult.hpp"
#include "tavk/utility/Telemetry.hpp"

namespace tavk::node {

namespace {

// Binds the node's outside calls to the real calibration library, the clock and the telemetry
// service. The node reaches them through vernierFitSeams(), so replacing a member there redirects
// later calls.
VernierFitSeams defaultSeams() {
    VernierFitSeams seams;
    seams.makeFacade = [] { return std::make_shared<vrnf::VernierFit>(); };
    seams.now = [] { return VernierFitSeams::Clock::now(); };
    seams.addAggregateMetrics = [](std::function<void(nlohmann::json&)> callback) {
        return utility::Telemetry::getInstance().addAggregateMetrics(std::move(callback));
    };
    seams.removeAggregateMetrics = [](std::uint64_t id) { utility::Telemetry::getInstance().removeAggregateMetrics(id); };
    seams.event = [](const DeviceBase& device, const std::string& name, nlohmann::json properties) {
        utility::Telemetry::getInstance().event(device, name, std::move(properties));
    };
    return seams;
}

// Gives the mode's name for the start event; a value outside the enumerators yields UNKNOWN.
const char* performanceModeName(VernierFitControl::PerformanceMode mode) {
    using M = VernierFitControl::PerformanceMode;
    switch (mode) {
        case M::DEFAULT: return "DEFAULT";
        case M::STATIC_SCENERY: return "STATIC_SCENERY";
        case M::OPTIMIZE_SPEED: return "OPTIMIZE_SPEED";
        case M::OPTIMIZE_PERFORMANCE: return "OPTIMIZE_PERFORMANCE";
        case M::SKIP_CHECKS: return "SKIP_CHECKS";
        case M::RELAXED_COVERAGE: return "RELAXED_COVERAGE";
    }
    return "UNKNOWN";
}

// The pause between passes when nothing is due. A command ends it early: the pause paces the
// periodic work, and a caller waiting on a command's answer (a cycle sends a dozen or more in
// turn) should not wait up to a pause per command.
constexpr auto kIdlePause = std::chrono::milliseconds(250);

}  // namespace

// One set of seams per process, built on first use and handed out by mutable reference. Nothing
// here locks it, so members should be replaced only while no node is using them.
VernierFitSeams& vernierFitSeams() {
    static VernierFitSeams seams = defaultSeams();
    return seams;
}

void resetVernierFitSeams() {
    // A pipeline its application let go of may still be destroying its nodes on the release
    // thread, and a node's destructor calls the seams.
    session::waitForHandedOverReleases();
    vernierFitSeams() = defaultSeams();
}

VernierFit::Impl::Impl(VernierFit& owner) : node(owner) {}

// Load timing reads the clock through the seam, so a replaced clock also drives the periodic work.
VernierFit::Impl::Clock::time_point VernierFit::Impl::now() {
    return vernierFitSeams().now();
}

vrnf::SensorHandleList VernierFit::Impl::sensorList() const {
    vrnf::SensorHandleList list;
    for (const auto& sensor : connectedSensors) list.push_back(sensor.sensorHandle);
    return list;
}

// The image ports come from the Sync child's inputs, so `sync` has to be initialised before them.
// The names must match those checked in postBuildStage.
VernierFit::VernierFit(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)),
      left(sync->inputs["left"]),
      right(sync->inputs["right"]),
      rgb(sync->inputs["rgb"]),
      impl(std::make_unique<Impl>(*this)) {}

// An id of 0 means buildInternal never registered a telemetry callback, so there is nothing to
// remove.
VernierFit::~VernierFit() {
    if (impl && impl->aggregateId != 0) {
        vernierFitSeams().removeAggregateMetrics(impl->aggregateId);
        impl->aggregateId = 0;
    }
}

void VernierFit::setRunOnHost(bool runOnHost) {
    impl->hostRun = runOnHost;
}

bool VernierFit::runOnHost() const {
    return impl->hostRun;
}

namespace {

// A node that belongs to no pipeline counts as not built, which lets constraints be set before the
// node is added to one.
bool pipelineBuilt(const Node& node) {
    try {
        return node.getParentPipeline().isBuilt();
    } catch (const std::runtime_error&) {
        return false;  // in no pipeline yet
    }
}

}  // namespace

// The stored constraints change only after every check has passed, so a rejected call leaves the
// earlier ones in place. An empty set is refused; clearWorldConstraints is the way to remove them.
void VernierFit::setWorldConstraints(const WorldConstraints& constraints) {
    if (pipelineBuilt(*this)) {
        throw std::runtime_error(
            "VernierFit::setWorldConstraints: cannot change the world constraints once the pipeline is built");
    }
    constraints.validate();
    if (constraints.empty()) {
        throw std::invalid_argument(
            "VernierFit::setWorldConstraints: at least one marker distance, socket distance or marker size is "
            "required");
    }
    properties.worldConstraints = constraints;
}

// The file is loaded before setWorldConstraints runs, so a loading exception comes ahead of the
// check for a built pipeline.
void VernierFit::setWorldConstraintsFromFile(const std::filesystem::path& path) {
    setWorldConstraints(WorldConstraints::fromFile(path));
}

void VernierFit::setWorldConstraintsFromJson(const std::string& json) {
    setWorldConstraints(WorldConstraints::fromJsonString(json));
}

// Leaves the optional without a value, which getWorldConstraints returns as nullopt.
void VernierFit::clearWorldConstraints() {
    if (pipelineBuilt(*this)) {
        throw std::runtime_error(
            "VernierFit::clearWorldConstraints: cannot change the world constraints once the pipeline is built");
    }
    properties.worldConstraints.reset();
}

std::optional<WorldConstraints> VernierFit::getWorldConstraints() const {
    return properties.worldConstraints;
}

// Creates what run() depends on: the library facade, the logger and the telemetry registration
// whose id the destructor releases. The Sync child's groups are linked to inSync, and that child
// is set to run on the host.
void VernierFit::buildInternal() {
    auto& seams = vernierFitSeams();
    impl->facade = seams.makeFacade();
    impl->logger = getLogger();
    // The telemetry callback holds only a weak reference. Once the usage counters are gone, lock()
    // returns null and the callback adds nothing instead of touching freed memory.
    std::weak_ptr<VernierFitUsage> usage = impl->usage;
    impl->aggregateId = seams.addAggregateMetrics([usage](nlohmann::json& properties) {
        if (const auto counters = usage.lock()) counters->addTo(properties);
    });
    sync->out.link(inSync);
    sync->setRunOnHost(true);
}

void VernierFit::postBuildStage() {
    // The Sync child leaves unlinked inputs out of its groups, so an image input left unconnected
    // never holds the image sets back.
    for (const char* name : {"left", "right", "rgb"}) {
        if (sync->inputs.has(name) && !sync->inputs[name].isConnected()) {
            impl->logger->trace("Ignoring unconnected VernierFit input '{}'", name);
        }
    }
}

// Setup has to succeed before the loop starts. After a failed initialization the node stays alive
// only to answer commands, and the start event is not sent.
void VernierFit::run() {
    auto& d = *impl;
    const auto device = getDevice();
    if (!device) {
        d.logger->error("VernierFit node does not have access to any device.");
        return;
    }
    {
        // The usage record is shared with the telemetry callback registered in buildInternal, so
        // it is written under its mutex.
        std::lock_guard<std::mutex> lock(d.usage->mutex);
        d.usage->telemetryDeviceId = device->getTemporaryTelemetryDeviceId();
    }
    d.logger->trace("VernierFit node started ");
    // The last load is set five seconds in the future, so elapsed time starts out negative. With a
    // load period of 2 s, the first periodic load comes just over 7 s after this line at the
    // earliest.
    auto lastLoad = Impl::now() + std::chrono::seconds(5);
    const auto initialized = d.initializePipeline(device);
    if (initialized != ErrorCode::OK) {
        d.logger->error("VernierFit initialization failed with error code {}", static_cast<int>(initialized));
        d.answerAfterFailedInit(
            fmt::format("VernierFit initialization failed with error code {}", static_cast<int>(initialized)));
        return;
    }
    vernierFitSeams().event(*device, "tarvik_vernier_fit_node_started",
                            {{"run_on_host", runOnHost()},
                             {"performance_mode", performanceModeName(d.performanceMode)},
                             {"connected_sensor_count", d.connectedSensors.size()}});
    while (mainLoop()) {
        // Cleared on every pass, so a request to skip the pause holds only for the pass that made
        // it.
        d.skipSleep = false;
        d.doWork(lastLoad);
        // Wakes as soon as a command arrives, or after the pause at the latest.
        if (!d.skipSleep) MessageQueue::waitAny({inputControl}, kIdlePause);
    }
}

// Loops until the pipeline stops and answers each command with a result that carries the reason in
// its info text.
void VernierFit::Impl::answerAfterFailedInit(const std::string& reason) {
    // Commands still get an answer, so an application waiting on one is not left hanging.
    while (node.mainLoop()) {
        std::shared_ptr<VernierFitControl> control;
        {
            auto blockEvent = node.inputBlockEvent();
            bool timedOut = false;
            // The wait is bounded so that mainLoop() is checked again at least every 250 ms; with
            // no command in that time the pointer is null. The block event covers only this wait.
            control = node.inputControl.get<VernierFitControl>(std::chrono::milliseconds(250), timedOut);
        }
        if (!control) continue;
        auto result = std::make_shared<VernierFitResult>();
        result->info = reason;
        node.calibrationOutput.send(result);
    }
}

// One pass: at most one command, then the periodic load if it is due. A command that does not
// return OK ends the pass early, so the periodic step waits for the next one. `lastLoad` belongs
// to run() and is updated here.
VernierFit::ErrorCode VernierFit::Impl::doWork(Clock::time_point& lastLoad) {
    std::shared_ptr<VernierFitControl> control;
    {
        auto blockEvent = node.inputBlockEvent();
        // tryGet does not wait, so a pass without a command goes straight on to the periodic work.
        control = node.inputControl.tryGet<VernierFitControl>();
    }
    if (control) {
        const auto result = evaluateCommand(*control);
        if (result != ErrorCode::OK) return result;
    }
    ErrorCode result = ErrorCode::OK;
    if (calibrationRunning) {
        const float elapsed = std::chrono::duration<float>(now() - lastLoad).count();
        if (elapsed > loadPeriod) {
            logger->trace("doWork() called. CalibrationRunning={}, elapsed={}s", true, elapsed);
            result = runLoadImage(true);
            // lastLoad moves forward when markers are missing or the load succeeds. Other results
            // leave it alone, so the load is tried again on the next pass and not after a full
            // period.
            if (result == ErrorCode::MARKERS_NOT_VISIBLE) {
                reportMarkersNotVisible();
                lastLoad = now();
            } else if (result == ErrorCode::OK) {
                computeCoverage();
                lastLoad = now();
                // The calibration is not forced. If it does not return OK, periodic mode stays on
                // and another image set is loaded after the next period; success ends the mode
                // until a new StartCalibration.
                result = runCalibration(currentCalibration, false, keepCameraCenters);
                if (result == ErrorCode::OK) calibrationRunning = false;
            }
        }
    }
    return result;
}

// Dispatches on the variant's index, so the case numbers must follow the order of its
// alternatives. If they drift apart, std::get throws std::bad_variant_access. The returned code
// decides whether doWork goes on to the periodic step.
VernierFit::ErrorCode VernierFit::Impl::evaluateCommand(const VernierFitControl& control) {
    using C = VernierFitControl::Commands;
    const auto count = [this](const char* key) { usage->countCommand(key); };
    switch (control.command.index()) {
        case 0:
            logger->trace("Received UNSET Command");
            return ErrorCode::UNKNOWN_COMMAND;
        case 1: {
            const auto& command = std::get<C::Calibrate>(control.command);
            logger->trace("Received Calibrate Command: force={}", command.force);
            count("calibrate");
            // An explicit Calibrate ends periodic mode first, whatever its own outcome.
            calibrationRunning = false;
            return runCalibration(currentCalibration, command.force, command.keepCameraCenters);
        }
        case 2: {
            // The deprecated command is still answered, with an empty message.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            const auto& command = std::get<C::CalibrationQuality>(control.command);
#pragma GCC diagnostic pop
            logger->trace("Received CalibrationQuality Command: force={}", command.force);
            count("calibration_quality");
            logger->warn("CalibrationQuality command is deprecated and returns an empty result");
            node.qualityOutput.send(std::make_shared<CalibrationQuality>());
            return ErrorCode::OK;
        }
        case 3: {
            const auto& command = std::get<C::StartCalibration>(control.command);
            logger->trace("Received StartCalibration Command");
            count("start_calibration");
            // These settings replace those of a run already in progress. lastLoad is not reset, so
            // with a period of 2 s and a last load 10 s ago, the first load happens in this same
            // pass.
            loadPeriod = command.loadImagePeriod;
            calibrationPeriod = command.calibrationPeriod;
            keepCameraCenters = command.keepCameraCenters;
            calibrationRunning = true;
            return ErrorCode::OK;
        }
        case 4:
            logger->trace("Received StopCalibrationCommand: stopping calibration");
            count("stop_calibration");
            calibrationRunning = false;
            // Missing-marker tracking is dropped as well, so the next run does not inherit the
            // time or the reported flag of this one.
            markersMissingSince.reset();
            markersReported = false;
            return ErrorCode::OK;
        case 5: {
            logger->trace("Received LoadImage Command: blocking load with coverage computation");
            count("load_image");
            const auto result = runLoadImage(true);
            // Any result except MARKERS_NOT_VISIBLE goes on to the coverage, including a failed
            // load, whereas the periodic path computes it only after OK.
            if (result == ErrorCode::MARKERS_NOT_VISIBLE) {
                reportMarkersNotVisible();
            } else {
                computeCoverage();
            }
            return result;
        }
        case 6: {
            const auto& command = std::get<C::ApplyCalibration>(control.command);
            logger->trace("Received ApplyCalibrationCommand: applying new calibration to device");
            count("apply_calibration");
            try {
                setCalibration(command.calibration, command.flash);
            } catch (const std::exception& e) {
                // A refused set or EEPROM write is the application's to handle, not a reason to
                // stop its pipeline.
                logger->warn("Applying the calibration failed: {}", e.what());
                auto result = std::make_shared<VernierFitResult>();
                result->info = std::string("Failed to apply calibration: ") + e.what();
                node.calibrationOutput.send(result);
                // The failure leaves as a code as well as a message, so the exception does not
                // reach the run loop.
                return ErrorCode::FAILED;
            }
            return ErrorCode::OK;
        }
        case 7:
            logger->trace("Received RemoveDataCommand: removing the data");
            count("reset_data");
            // Visits each unordered pair once: three sensors give (0,1), (0,2) and (1,2). Fewer
            // than two sensors give no pair, so the library is not called.
            for (std::size_t i = 0; i < connectedSensors.size(); ++i) {
                for (std::size_t j = i + 1; j < connectedSensors.size(); ++j) {
                    facade->removeAllData(connectedSensors[i].sensorHandle, connectedSensors[j].sensorHandle);
                }
            }
            // The stored observation sets have to go together with the library's data; otherwise
            // markers from before the reset would remain among the kept sets.
            observationSets.clear();
            markerCoverage.reset();
            return ErrorCode::OK;
        case 8: {
            const auto& command = std::get<C::SetPerformanceMode>(control.command);
            logger->trace("Received SetPerformanceModeCommand: changing performance mode to {}",
                          static_cast<int>(command.performanceMode));
            count("set_performance_mode");
            performanceMode = command.performanceMode;
            return ErrorCode::OK;
        }
        case 9: {
            const auto& command = std::get<C::ComputeCalibrationMetrics>(control.command);
            logger->trace("Received ComputeCalibrationMetrics command");
            count("compute_calibration_metrics");
            computeMetrics(command.calibration);
            return ErrorCode::OK;
        }
        // Reached by an index without a case above, including the one a valueless variant reports.
        default:
            logger->trace("evaluateCommand: Received unknown/unhandled command type");
            return ErrorCode::UNKNOWN_COMMAND;
    }
}

}  // namespace tavk::node
