// The AutoCalibration node's thread: checks the incoming frames, then runs calibration cycles
// (validate the device's calibration, recalibrate when it falls short, apply what passes) and
// reports each cycle on "output". Every wait for the VernierFit child is bounded, so a child
// that never answers ends the cycle with a result that says so.
#include <fmt/format.h>

#include "calibration/AutoCalibrationImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationResult.hpp"
#include "tavk/pipeline/datatype/CalibrationMetrics.hpp"
#include "tavk/pipeline/datatype/CoverageData.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/VernierFitResult.hpp"

namespace tavk::node {

namespace {

using Commands = VernierFitControl::Commands;
using Mode = AutoCalibrationConfig::Mode;

// Bounds the StartCalibration commands of one getNewCalibration call. Each attempt can take
// maxImagesPerRecalibration steps, so with that set to 20 a call ends after at most 5 * 20 = 100
// result and coverage pairs.
constexpr std::uint32_t kRecalibrationAttempts = 5;
constexpr auto kPairWait = std::chrono::seconds(1);

// The match is exact and depends on orientation: 800x1280 is refused although it has as many
// pixels as 1280x800.
bool supportedSize(std::uint32_t width, std::uint32_t height) {
    return (width == 1280 && height == 800) || (width == 640 && height == 400);
}

}  // namespace

// Time is read through the seam on each call, so a clock replaced by a test also drives the
// durations in reports and telemetry.
AutoCalibration::Impl::Clock::time_point AutoCalibration::Impl::now() {
    return autoCalibrationSeams().now();
}

double AutoCalibration::Impl::secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(now() - start).count();
}

// The order matters: the cycles use the device without testing it for null, and the frame check
// must pass before the first command goes to the child. Returning from here ends the node's work,
// so a missing device or an unsupported sensor means no calibration for this run.
void AutoCalibration::run() {
    auto& d = *impl;
    d.logger->info("{} running on {}.", getName(), runOnHost() ? "host" : "device");
    d.logger->info("AutoCalibration started to work!");
    const auto device = getDevice();
    if (!device) {
        d.logger->error("AutoCalibration node does not have access to any device.");
        return;
    }
    if (!d.validateIncomingData()) return;

    const auto& config = d.config();
    // Sent only after the frames were accepted, so a node that stops at the resolution check
    // reports no start.
    autoCalibrationSeams().event(*device, "tarvik_auto_calibration_node_started",
                                 {{"mode", telemetryAutoCalibrationModeName(config.mode)},
                                  {"sleeping_time_s", config.sleepingTime},
                                  {"max_iterations", config.maxIterations},
                                  {"max_images_per_recalibration", config.maxImagesPerRecalibration},
                                  {"validation_set_size", config.validationSetSize},
                                  {"data_confidence_threshold", config.dataConfidenceThreshold},
                                  {"calibration_confidence_threshold", config.calibrationConfidenceThreshold},
                                  {"flash_calibration", config.flashCalibration}});
    d.logConfig();
    // Neither mode falls through to the message below, which is reached only when the configured
    // value matches no enumerator.
    switch (config.mode) {
        case Mode::ON_START:
            d.logger->info("Running on-start mode.");
            d.runOnStartMode();
            d.logger->info("On-start mode finished.");
            return;
        case Mode::CONTINUOUS:
            d.logger->info("Running continuous mode.");
            d.runContinuousMode();
            return;
    }
    d.logger->info("Incorrect AutoCalibration mode.");
}

// Asks the gate for one pair per round and judges the first group that arrives. Silence only leads
// to another request, so a slow camera delays the start, whereas a group with a missing frame,
// unequal sizes or an unsupported size ends the check with false at once. A shutdown also gives
// false.
bool AutoCalibration::Impl::validateIncomingData() {
    while (node.mainLoop()) {
        sendOnePair();
        bool timedOut = false;
        // A null group covers both an expired wait and a message of another type, which is why
        // timedOut is not looked at. The one-second limit lets the loop test mainLoop and repeat
        // its request.
        const auto group = std::dynamic_pointer_cast<MessageGroup>(node.gateOutput.get<ADatatype>(kPairWait, timedOut));
        if (!group) continue;
        // Gives null both for an absent name and for a message that is not an ImgFrame, so one
        // test below handles the two cases.
        const auto member = [&](const char* name) -> std::shared_ptr<ImgFrame> {
            const auto found = group->group.find(name);
            return found == group->group.end() ? nullptr : std::dynamic_pointer_cast<ImgFrame>(found->second);
        };
        const auto leftFrame = member("left");
        const auto rightFrame = member("right");
        if (!leftFrame || !rightFrame) {
            logger->warn("AutoCalibration: Not initialized - Empty message groups.");
            return false;
        }
        const auto width = leftFrame->getWidth();
        const auto height = leftFrame->getHeight();
        if (width != rightFrame->getWidth() || height != rightFrame->getHeight()) {
            logger->info("AutoCalibration: Not initialized - currently supports only sensors with same resolutions.");
            return false;
        }
        // Testing the left size is enough here because the right frame was just found to be equal.
        if (supportedSize(width, height)) return true;
        logger->info("AutoCalibration: Not initialized - currently supports only 1280x800 or 640x400 resolution not {}x{}.",
                     width, height);
        return false;
    }
    return false;
}

void AutoCalibration::Impl::runOnStartMode() {
    runCycle();
}

void AutoCalibration::Impl::runContinuousMode() {
    while (node.mainLoop()) {
        runCycle();
        // The pause is cut into one-second steps so that a shutdown is noticed after the current
        // step and not after the whole sleep. A sleepingTime of 30 makes 30 steps; zero or a
        // negative value starts the next cycle immediately.
        for (std::int32_t second = 0; second < config().sleepingTime && node.mainLoop(); ++second) {
            autoCalibrationSeams().pauseStep(std::chrono::seconds(1));
        }
    }
}

// Each cycle reads the device's calibration anew, so it starts from what the device holds now and
// not from a candidate of the cycle before. The outcome reaches the event through lastCyclePassed,
// which accept sets.
void AutoCalibration::Impl::runCycle() {
    const auto start = now();
    // Must be cleared before the update: a cycle that gives up never writes it and would otherwise
    // report the success of an earlier one.
    lastCyclePassed = false;
    const auto device = node.getDevice();
    updateCalibrationProcess(std::make_shared<CalibrationHandler>(device->getCalibration()));
    const double seconds = secondsSince(start);
    withTelemetry([&](TelemetryAggregateState& state) { state.recordCycle(seconds); });
    autoCalibrationSeams().event(*device, "tarvik_auto_calibration_run_finished",
                                 {{"mode", telemetryAutoCalibrationModeName(config().mode)},
                                  {"passed", lastCyclePassed},
                                  {"elapsed_seconds", seconds}});
    logger->info("AutoCalibration update took: {:.2f}s", seconds);
}

// Each iteration validates the current calibration and, if it falls short on sufficient data,
// replaces it with a recalibrated candidate for the next iteration to validate. A candidate found
// in iteration 1 can therefore be accepted in iteration 2 at the earliest, and one found in the
// last iteration is never applied. Returns true only after accept has run.
bool AutoCalibration::Impl::updateCalibrationProcess(std::shared_ptr<CalibrationHandler> current) {
    const auto& cfg = config();
    // Checked before the conversion to an unsigned count in loadData's argument, where -1 would
    // turn into 4294967295 images. The exception leaves this method, since the handler below
    // catches only ChildGaveNoAnswer.
    if (cfg.validationSetSize < 0) {
        throw std::invalid_argument("AutoCalibration: validationSetSize must be non-negative");
    }
    try {
        for (std::uint32_t k = 1; k <= cfg.maxIterations; ++k) {
            // Leaving on shutdown still passes through giveUp, which then sends nothing.
            if (!node.mainLoop()) break;
            const auto iterationStart = now();
            logger->info("=== AutoCalibration: update iteration {}/{} (validationSetSize={}) ---", k, cfg.maxIterations,
                         cfg.validationSetSize);
            Report report;
            // Clears the child's data first, so that this iteration's confidences do not rest on
            // images from an earlier one.
            sendCommand(Commands::ResetData{});
            // With no validation set there is nothing to measure, so the first calibration that
            // getNewCalibration returns is accepted with both confidences reported as 0.0.
            if (cfg.validationSetSize == 0) {
                const auto fresh = getNewCalibration(kRecalibrationAttempts, report);
                report.recalibrationTriggered = true;
                if (fresh) {
                    accept(*fresh, 0.0, 0.0, false, report, k, iterationStart);
                    return true;
                }
            } else {
                logger->info("=== AutoCalibration: loading validation data ({}) ---", cfg.validationSetSize);
                loadData(static_cast<std::uint32_t>(cfg.validationSetSize));
                const auto metrics = getMetrics(current);
                report.dataConfidence = metrics->dataConfidence;
                report.calibrationConfidence = metrics->calibrationConfidence;
                // Recorded before the thresholds are applied, so the telemetry averages include
                // validations that fail.
                withTelemetry([&](TelemetryAggregateState& state) {
                    state.recordValidationMetrics(metrics->dataConfidence, metrics->calibrationConfidence);
                });
                // The comparison is strict: with a threshold of 0.7, a dataConfidence of exactly
                // 0.7 is not enough. Too little data says nothing about the calibration itself, so
                // the iteration then neither accepts nor recalibrates, and the next one loads a
                // new validation set for the same calibration.
                const bool enoughData = metrics->dataConfidence > cfg.dataConfidenceThreshold;
                if (enoughData && metrics->calibrationConfidence > cfg.calibrationConfidenceThreshold) {
                    accept(*current, metrics->dataConfidence, metrics->calibrationConfidence, true, report, k,
                           iterationStart);
                    return true;
                }
                if (enoughData) {
                    // A new calibration is applied only once a later validation passes it.
                    const auto fresh = getNewCalibration(kRecalibrationAttempts, report);
                    report.recalibrationTriggered = true;
                    // A failed recalibration keeps the previous calibration, so current is never
                    // null for the next getMetrics call.
                    if (fresh) current = fresh;
                }
            }
            report.iterationTime = secondsSince(iterationStart);
            logReport(report, k);
        }
    } catch (const ChildGaveNoAnswer& e) {
        // The exception can come from loadData, getMetrics or getNewCalibration, and skips their
        // own closing steps as well as this iteration's logReport.
        logger->warn("{}", e.what());
        // The child may still be collecting: stop it and close the gate before giving up.
        sendCommand(Commands::StopCalibration{});
        sendClosed();
        giveUp(current, e.what());
        return false;
    }
    // Reached when the iterations run out or the node shuts down. At this point current may be a
    // recalibrated candidate that has not passed validation.
    giveUp(current, fmt::format("AutoCalibration: no calibration passed validation in {} iterations", cfg.maxIterations));
    return false;
}

// Sends a result with zero confidences, a false flag and the reason in info, so a listener on the
// output also learns of a cycle that changed nothing. During shutdown it stays silent.
void AutoCalibration::Impl::giveUp(const std::shared_ptr<CalibrationHandler>& current, const std::string& reason) {
    if (!node.mainLoop() || !current) return;
    auto result = std::make_shared<AutoCalibrationResult>(0.0, 0.0, false, *current);
    result->info = reason;
    withTelemetry([](TelemetryAggregateState& state) { state.countOutputSent(); });
    node.output.send(result);
}

void AutoCalibration::Impl::accept(const CalibrationHandler& calibration, double dataConfidence,
                                   double calibrationConfidence, bool validated, Report& report, std::uint32_t iteration,
                                   Clock::time_point iterationStart) {
    // A calibration no validation set has checked goes to the running device only: the EEPROM
    // keeps what it holds until a validated calibration replaces it.
    const bool flash = config().flashCalibration && validated;
    // Stays empty for a validated calibration. With flashCalibration on and validationSetSize 0,
    // flash is false and this text tells the receiver why the EEPROM was left alone.
    std::string info;
    if (config().flashCalibration && !validated) {
        info = "Calibration applied but not flashed: no validation set checked it (validationSetSize is 0)";
        logger->warn("AutoCalibration: {}", info);
    }
    // The command is queued without waiting for an answer, so the result below says that the
    // calibration was accepted and handed over, not that the child confirmed it.
    node.vernierFitCommandQueue.send(VernierFitControl::applyCalibration(calibration, flash));
    auto result = std::make_shared<AutoCalibrationResult>(dataConfidence, calibrationConfidence, true, calibration);
    result->info = std::move(info);
    // This counter also adds the output message, so countOutputSent must not be called here as
    // giveUp does.
    withTelemetry([](TelemetryAggregateState& state) { state.countCalibrationUpdated(); });
    lastCyclePassed = true;
    node.output.send(result);
    report.calibrationUpdated = true;
    report.iterationTime = secondsSince(iterationStart);
    logReport(report, iteration);
}

// Works in lockstep: one LoadImage, then a wait for its coverage answer. A count of 3 means three
// commands and three waits, each with its own time limit.
void AutoCalibration::Impl::loadData(std::uint32_t count) {
    sendOpen();
    // Coverage left from earlier work would otherwise satisfy the first waits, and metrics would
    // be requested before the new images were loaded.
    drain(node.coverageQueue);
    for (std::uint32_t i = 0; i < count; ++i) {
        sendCommand(Commands::LoadImage{});
        nextCoverage();
    }
    sendClosed();
    // Removes pairs already waiting at the child's input, so that a later phase does not start on
    // frames taken during this one.
    drainInSync();
}

std::shared_ptr<CalibrationMetrics> AutoCalibration::Impl::getMetrics(
    const std::shared_ptr<CalibrationHandler>& calibration) {
    // Metrics left over from a cycle that gave up must not stand for this calibration's.
    drain(node.metricsQueue);
    sendCommand(Commands::ComputeCalibrationMetrics{*calibration});
    return nextMetrics();
}

// Runs up to maxAttempts attempts with the gate open and returns the first calibration whose
// dataConfidence is above the threshold, or null when none is or the node shuts down. It fills the
// recalibration part of the report but applies nothing; the caller decides that.
std::shared_ptr<CalibrationHandler> AutoCalibration::Impl::getNewCalibration(std::uint32_t maxAttempts,
                                                                             Report& report) {
    const auto& cfg = config();
    const auto start = now();
    // Both queues are emptied before the first command, because the loop pairs one result with one
    // coverage message per step and a leftover in either would shift the pairing.
    drain(node.vernierFitQueue);
    drain(node.coverageQueue);
    sendOpen();
    // Counted at the start, so an attempt cut short by a shutdown or a silent child appears as
    // triggered but as neither succeeded nor failed.
    withTelemetry([](TelemetryAggregateState& state) { state.countRecalibrationTriggered(); });
    std::optional<std::pair<double, double>> lastCoverage;
    for (std::uint32_t attempt = 1; attempt <= maxAttempts; ++attempt) {
        logger->info("=== AutoCalibration: START recalib {}/{}", attempt, maxAttempts);
        sendCommand(Commands::StartCalibration{0.5f, 5.0f, true});
        for (std::uint32_t step = 1; step <= cfg.maxImagesPerRecalibration; ++step) {
            if (!node.mainLoop()) return nullptr;
            const auto result = nextResult();
            const auto coverage = nextCoverage();
            const double covered = coverage ? coverage->coverageAcquired : 0.0;
            const double data = coverage ? coverage->dataAcquired : 0.0;
            lastCoverage = std::make_pair(covered, data);
            logger->debug("=== AutoCalibration: MID recalib {}/{} img {}/{} noData info=\"{}\" cov={:.2f} data={:.2f} ===",
                          attempt, maxAttempts, step, cfg.maxImagesPerRecalibration, result->info, covered, data);
            // A result without calibration data means the child has not finished, so the same
            // attempt goes on with its next step.
            if (!result->calibrationData) continue;
            const auto& found = *result->calibrationData;
            // Written as a negated "greater than" so that a NaN confidence is rejected too. The
            // child's data is then cleared and the next attempt starts from nothing, with the gate
            // still open.
            if (!(found.dataConfidence > cfg.dataConfidenceThreshold)) {
                sendCommand(Commands::ResetData{});
                break;
            }
            sendClosed();
            drainInSync();
            // The images that produced this calibration are dropped, so that the validation in the
            // next iteration judges it on other images.
            sendCommand(Commands::ResetData{});
            report.recalibrationIterations = attempt;
            report.dataQuality = found.dataConfidence;
            report.recalibrationPassed = true;
            report.pairwiseRotationDifference = found.calibrationDifference.pairwiseRotationDifference;
            report.recalibrationTime = secondsSince(start);
            // Adds the successful attempt after the failed ones: success on attempt 2 leaves two
            // entries, matching recalibrationIterations.
            report.coveragePerAttempt.emplace_back(covered, data);
            withTelemetry([&](TelemetryAggregateState& state) {
                state.recordRecalibration(true, report.recalibrationTime);
                state.recordRotationDifference(report.pairwiseRotationDifference);
            });
            return std::make_shared<CalibrationHandler>(found.newCalibration);
        }
        // Reached when an attempt was rejected or used up its images. The fallback of zeros
        // applies when maxImagesPerRecalibration is 0 and no step ever ran.
        report.coveragePerAttempt.push_back(lastCoverage.value_or(std::make_pair(0.0, 0.0)));
    }
    // The child is stopped before the gate closes and its input is emptied, so a failed run leaves
    // no calibration in progress for the next iteration's commands.
    sendCommand(Commands::StopCalibration{});
    report.recalibrationPassed = false;
    report.recalibrationIterations = maxAttempts;
    sendClosed();
    drainInSync();
    report.recalibrationTime = secondsSince(start);
    withTelemetry([&](TelemetryAggregateState& state) { state.recordRecalibration(false, report.recalibrationTime); });
    return nullptr;
}

void AutoCalibration::Impl::logConfig() {
    const auto& cfg = config();
    logger->info("====== AutoCalibration Configuration ======");
    logger->info("Mode:                   {}", cfg.mode == Mode::CONTINUOUS ? "CONTINUOUS" : "ON_START");
    logger->info("Sleeping Time:          {}s", cfg.sleepingTime);
    logger->info("Calib. Confidence Thr:  {:.2f}", cfg.calibrationConfidenceThreshold);
    logger->info("Data Confidence Thr:    {:.2f}", cfg.dataConfidenceThreshold);
    logger->info("Max Iterations:         {}", cfg.maxIterations);
    logger->info("Max Images/Recalib:     {}", cfg.maxImagesPerRecalibration);
    logger->info("Validation Set Size:    {}", cfg.validationSetSize);
    logger->info("Flash Calibration:      {}", cfg.flashCalibration ? "Yes" : "No");
    if (const auto constraints = node.getWorldConstraints()) {
        // For ArUco markers the dictionary is logged because it tells more than the marker type;
        // other types are logged by their own name.
        const std::string type = constraints->markerType == MarkerType::ARUCO ? toString(constraints->arucoDictionary)
                                                                               : toString(constraints->markerType);
        logger->info("Marker Constraints:     {} markers, {} marker distances, {} socket distances ({})",
                     utility::referencedMarkerIds(*constraints).size(), constraints->markerDistances.size(),
                     constraints->socketDistances.size(), type);
    } else {
        logger->info("Marker Constraints:     none");
    }
    logger->info("===========================================");
}

void AutoCalibration::Impl::logReport(const Report& report, std::uint32_t iteration) {
    const auto& cfg = config();
    logger->info("====== AutoCalibration iteration {} / {} ========", iteration, cfg.maxIterations);
    logger->info("Iteration time:         {:.2f}s", report.iterationTime);
    logger->info("dataConfidence          {:.4f}     {:.2f}", report.dataConfidence, cfg.dataConfidenceThreshold);
    logger->info("calibrationConfidence   {:.4f}     {:.2f}", report.calibrationConfidence,
                 cfg.calibrationConfidenceThreshold);
    // Tested first because an accepted calibration without a validation set has
    // recalibrationTriggered set as well, and should be logged as an update.
    if (report.calibrationUpdated) {
        logger->info("Calibration successfully updated");
    } else if (report.recalibrationTriggered) {
        logger->info("recalibration  {}", report.recalibrationPassed ? "Passed" : "Failed");
        if (report.recalibrationPassed) {
            logger->info("    Recalibration time:   {:.2f}s", report.recalibrationTime);
            logger->info("    number of iterations  {}", report.recalibrationIterations);
            for (const auto& [pair, values] : report.pairwiseRotationDifference) {
                // Three values are indexed below, so a shorter vector is skipped to avoid reading
                // past its end.
                if (values.size() < 3) continue;
                logger->info("    pairwise rotation difference {} -> {}   {:.4f}  {:.4f}  {:.4f}", toString(pair.first),
                             toString(pair.second), values[0], values[1], values[2]);
            }
            logger->info("    dataQuality           {:.4f}", report.dataQuality);
        }
        // Coverage is listed for failed recalibrations too, where it shows how far each attempt
        // came.
        std::size_t number = 0;
        for (const auto& [covered, data] : report.coveragePerAttempt) {
            logger->info("    recalibration iteration:");
            logger->info("        {}    coverageAcquired    {:.1f}    dataAcquired    {:.1f}", ++number, covered, data);
        }
    } else {
        logger->info("Recalibration  not triggered");
    }
    logger->info("=================================================");
}

// Uses the rate the gate was configured with, so opening it does not change its speed; 5 applies
// when the node has no gate.
std::int32_t AutoCalibration::Impl::gateRate() const {
    return node.gate ? node.gate->initialConfig->fps : 5;
}

void AutoCalibration::Impl::sendGate(bool open, std::int32_t numMessages, std::int32_t fps) {
    auto control = std::make_shared<GateControl>();
    control->open = open;
    control->numMessages = numMessages;
    control->fps = fps;
    node.gateControlQueue.send(control);
}

void AutoCalibration::Impl::sendOnePair() {
    sendGate(true, 1, gateRate());
}

void AutoCalibration::Impl::sendOpen() {
    node.gateControlQueue.send(GateControl::openGate(-1, gateRate()));
}

void AutoCalibration::Impl::sendClosed() {
    sendGate(false, -1, -1);
}

void AutoCalibration::Impl::sendCommand(VernierFitControl::Command command) {
    node.vernierFitCommandQueue.send(std::make_shared<VernierFitControl>(std::move(command)));
}

namespace {

// Takes the time limit from the seams on each call and turns any null message into
// ChildGaveNoAnswer, so callers can use the returned pointer without a test. The default of 120000
// ms appears in the text as 120.0 s.
template <class T>
std::shared_ptr<T> waitForAnswer(Node::Input& input, const char* what) {
    const auto limit = autoCalibrationSeams().answerWait;
    bool timedOut = false;
    auto message = input.get<T>(limit, timedOut);
    if (!message) {
        throw ChildGaveNoAnswer(fmt::format("AutoCalibration: no {} from the VernierFit node within {:.1f} s; giving up "
                                            "this cycle",
                                            what, std::chrono::duration<double>(limit).count()));
    }
    return message;
}

}  // namespace

// Adds no reason from the child to a timeout, since such a reason would arrive on this very queue
// and end the wait.
std::shared_ptr<VernierFitResult> AutoCalibration::Impl::nextResult() {
    return waitForAnswer<VernierFitResult>(node.vernierFitQueue, "calibration result");
}

std::shared_ptr<CoverageData> AutoCalibration::Impl::nextCoverage() {
    try {
        return waitForAnswer<CoverageData>(node.coverageQueue, "coverage");
    } catch (const ChildGaveNoAnswer& e) {
        // A child that cannot work answers commands with a result naming the reason.
        const auto said = node.vernierFitQueue.tryGet<VernierFitResult>();
        if (said && !said->info.empty()) throw ChildGaveNoAnswer(fmt::format("{} ({})", e.what(), said->info));
        throw;
    }
}

std::shared_ptr<CalibrationMetrics> AutoCalibration::Impl::nextMetrics() {
    try {
        return waitForAnswer<CalibrationMetrics>(node.metricsQueue, "calibration metrics");
    } catch (const ChildGaveNoAnswer& e) {
        // As in nextCoverage, a queued result may explain the silence, and its text then travels
        // through the exception into the info of the cycle's result.
        const auto said = node.vernierFitQueue.tryGet<VernierFitResult>();
        if (said && !said->info.empty()) throw ChildGaveNoAnswer(fmt::format("{} ({})", e.what(), said->info));
        throw;
    }
}

void AutoCalibration::Impl::drain(Node::Input& input) {
    input.tryGetAll<ADatatype>();
}

void AutoCalibration::Impl::drainInSync() {
    if (node.vernierFit) node.vernierFit->inSync.tryGetAll<ADatatype>();
}

}  // namespace tavk::node
