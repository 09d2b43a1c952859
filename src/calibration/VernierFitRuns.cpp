// The VernierFit node's coverage, metrics and calibration runs.
#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "calibration/CalibrationAssembly.hpp"
#include "calibration/ConstraintValidation.hpp"
#include "calibration/VernierFitImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/datatype/CalibrationMetrics.hpp"
#include "tavk/pipeline/datatype/VernierFitResult.hpp"
#include "tavk/utility/Matrix.hpp"
#include "calibration/VrnfCodeTable.hpp"

namespace tavk::node {

namespace {

// Takes the text by value, so the caller's string stays as it was. The lambda receives unsigned
// char because std::toupper is only defined for values in that range or EOF, and a negative char
// would be undefined behaviour.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Inverts its own copy of the pose and reads the translation column, which gives the camera's
// origin in the frame the pose maps from. With no rotation and a translation of (-0.075, 0, 0) the
// centre is (0.075, 0, 0).
cv::Vec3f cameraCentre(Transform pose) {
    matrix::invertSe3Matrix4x4InPlace(pose);
    return {pose[0][3], pose[1][3], pose[2][3]};
}

// Averages the two focal lengths on the diagonal of the intrinsic matrix: 800 and 804 give 802.
// The at() calls make a matrix smaller than 2x2 throw instead of being read out of bounds.
float focalScale(const std::vector<std::vector<float>>& k) {
    return 0.5f * (k.at(0).at(0) + k.at(1).at(1));
}

// Compares whole texts, so the strings must match the messages of vrnfCodeMessage exactly. The
// answer only picks the log level in runCalibration: a reworded message would be logged as a
// warning instead of info, while the reported result stays the same.
bool expectedRefusal(const std::string& text) {
    return text == "Not enough coverage" || text == "Not enough data" || text == "No data" ||
           text == "Requested sensors are not connected by measurement pairs" ||
           text == "A multisensor pairwise recalibration changed the translation direction by 15 degrees or more";
}

}  // namespace

// FAILED has two meanings here: with fewer than two sensors nothing is sent, while a refusal by
// the library still sends a message that carries the marker coverage alone. The return code does
// not tell them apart.
VernierFit::ErrorCode VernierFit::Impl::computeCoverage() {
    if (connectedSensors.size() < 2) {
        logger->error("VernierFit requires at least 2 connected sensors.");
        return ErrorCode::FAILED;
    }
    const auto result =
        facade->computeCoverage(sensorList(), VrnfUtils::tavkPerformanceModeToVrnfPerformanceMode(performanceMode));
    auto coverage = std::make_shared<CoverageData>();
    coverage->markers = markerCoverage;
    if (!result.passed()) {
        // No data yet (or none for these sensors) is an answer, not a reason to stop the pipeline.
        logger->warn("Coverage check failed: {}", vrnfCodeMessage(result.code));
        // Replaces the previous coverage even on refusal, so lastCoverage does not keep grids from
        // an earlier, successful check.
        lastCoverage = coverage;
        node.coverageResult.send(coverage);
        return ErrorCode::FAILED;
    }
    const auto& grids = result.value.coveragePerCell;
    // Grid i is taken as that of connected sensor i, which relies on sensorList() keeping the
    // order of connectedSensors. The smaller of the two sizes bounds the loop, so surplus grids
    // are dropped and sensors without a grid get no entry.
    for (std::size_t i = 0; i < std::min(grids.size(), connectedSensors.size()); ++i) {
        coverage->coveragePerCell[connectedSensors[i].socket] = grids[i];
    }
    // Gives an empty grid when the socket is unset or has no coverage. It uses find() because
    // operator[] would insert an empty entry into the very map that is about to be sent.
    const auto gridOf = [&](const std::optional<CameraBoardSocket>& socket) {
        if (!socket) return std::vector<std::vector<float>>();
        const auto it = coverage->coveragePerCell.find(*socket);
        return it == coverage->coveragePerCell.end() ? std::vector<std::vector<float>>() : it->second;
    };
    coverage->coveragePerCellA = gridOf(leftSocket);
    coverage->coveragePerCellB = gridOf(rightSocket);
    coverage->meanCoverage = static_cast<float>(result.value.meanCoverage);
    coverage->coverageAcquired = static_cast<float>(result.value.coverageAcquired);
    coverage->dataAcquired = static_cast<float>(result.value.dataAcquired);
    // The stored pointer and the sent message are the same object, so a later write through
    // lastCoverage would also show up at the receivers.
    lastCoverage = coverage;
    logger->trace("Computing coverage");
    node.coverageResult.send(coverage);
    return ErrorCode::OK;
}

// Measures two independent confidences, one of the collected data and one of the given calibration
// against that data. A failed computation leaves its field as CalibrationMetrics initialised it,
// and the message is sent either way.
void VernierFit::Impl::computeMetrics(const CalibrationHandler& calibration) {
    auto metrics = std::make_shared<CalibrationMetrics>();
    std::vector<std::shared_ptr<const vrnf::CameraCalibrationHandle>> calibrations;
    // Builds one library handle per connected sensor, in the order of connectedSensors, because
    // the handles are passed next to the sensor list without any socket to pair them by.
    for (const auto& sensor : connectedSensors) {
        calibrations.push_back(VrnfUtils::convertTavkCalibrationToVrnf(
            calibration, calibrationBase, sensor.socket, sensor.intrinsics, sensor.distortion, sensor.distortionModel));
    }
    const auto sensors = sensorList();
    if (const auto data = facade->computeDataConfidence(sensors); data.passed()) metrics->dataConfidence = data.value;
    if (const auto confidence = facade->computeCalibrationConfidence(calibrations, sensors); confidence.passed()) {
        metrics->calibrationConfidence = confidence.value;
    }
    // Counted before it leaves, so whoever reads the result also finds it counted.
    usage->countCallback("metrics_result");
    node.metricsOutput.send(metrics);
}

// Sends a result with only the reason text and no calibrationData, and returns FAILED so that a
// caller can end its run with a single return statement.
VernierFit::ErrorCode VernierFit::Impl::failureReport(const std::string& text) {
    auto result = std::make_shared<VernierFitResult>();
    result->info = text;
    usage->countCallback("calibration_result");
    node.calibrationOutput.send(result);
    usage->countFailure();
    return ErrorCode::FAILED;
}

// Warns once and then drops to debug level, since the condition can repeat on every run. One flag
// covers all reasons: after a warning that no marker was seen, a later missing distance appears at
// debug level only.
void VernierFit::Impl::warnMetricReferenceMissing(const std::string& reason) {
    if (!warnedMetricReference) {
        warnedMetricReference = true;
        logger->warn(
            "Marker constraints are configured but cannot be applied yet ({}), calibrating without a metric reference",
            reason);
    } else {
        logger->debug("Marker constraints not applied: {}", reason);
    }
}

// Limits only the log noise. The caller still sends the full message in a failure report each time
// a calibration is rejected.
void VernierFit::Impl::warnConstraintMismatch(const std::string& message) {
    if (!warnedRejected) {
        warnedRejected = true;
        logger->warn("Calibration rejected: {}", message);
    } else {
        logger->debug("Calibration rejected: {}", message);
    }
}

// Prepares the solver's inputs, solves, turns the poses into a full calibration, checks it against
// the marker constraints and sends it. The new calibration is only sent: currentCalibration is not
// touched here. What persists between runs is the optical axis decision, the factory calibration
// and the warning flags.
VernierFit::ErrorCode VernierFit::Impl::runCalibration(const CalibrationHandler& calibration, bool force,
                                                       bool keepCenters) {
    // A forced run overrides the configured mode for this call only; performanceMode keeps its
    // value.
    const auto mode = force ? vrnf::PerformanceMode::SKIP_CHECKS
                            : VrnfUtils::tavkPerformanceModeToVrnfPerformanceMode(performanceMode);
    logger->trace("Running calibration (force={} mode={})", force, static_cast<int>(mode));
    const auto sensors = sensorList();

    std::vector<vrnf::EdgeBaseline> baselines;
    // Known distances are handed over only when camera centres may move and more than two sensors
    // take part; otherwise the list stays empty. A chain of three connected sockets gives two
    // edges, first to second and second to third. Writing k + 1 < size() also keeps an empty chain
    // from wrapping around, which size() - 1 would do.
    if (!keepCenters && connectedSensors.size() > 2) {
        for (std::size_t k = 0; k + 1 < socketChain.size(); ++k) {
            const auto* a = findConnectedSensor(socketChain[k]);
            const auto* b = findConnectedSensor(socketChain[k + 1]);
            if (!a || !b) continue;
            if (!a->sensorHandle || !b->sensorHandle) {
                auto result = std::make_shared<VernierFitResult>();
                result->info = "VernierFit sensors were not initialized.";
                node.calibrationOutput.send(result);
                return ErrorCode::FAILED;
            }
            // Subtracting data() turns the sensor pointer into its index, so a pointer to the
            // third sensor gives 2. This needs findConnectedSensor to return a pointer into
            // connectedSensors itself, not to a copy. The distance comes from the input
            // calibration, in metres.
            baselines.push_back({static_cast<std::uint64_t>(a - connectedSensors.data()),
                                 static_cast<std::uint64_t>(b - connectedSensors.data()),
                                 calibration.getBaselineDistance(socketChain[k], socketChain[k + 1], true,
                                                                 LengthUnit::METER)});
        }
    }

    // Decided once and then kept. If the read throws, the names stay empty, no "FFC" is found and
    // the perpendicular axis is enabled; the flag is set in that case too, so later runs do not
    // read the device again for it.
    if (!perpendicularDetermined) {
        std::string product;
        std::string board;
        try {
            const auto record = device()->readCalibrationOrDefault().getEepromData();
            product = record.productName;
            board = record.boardName;
        } catch (const std::exception& e) {
            logger->warn("VernierFit could not read the device name, assuming a non-modular board: {}", e.what());
        }
        // Both names are uppercased first, so a board called "abc-ffc-3" counts as modular and
        // disables the perpendicular axis.
        const bool modular =
            upper(product).find("FFC") != std::string::npos || upper(board).find("FFC") != std::string::npos;
        perpendicularOpticalAxis = !modular;
        perpendicularDetermined = true;
        logger->debug("VernierFit perpendicular optical axis {} (product '{}', board '{}')",
                      perpendicularOpticalAxis ? "enabled" : "disabled", product, board);
    }

    // Stays empty unless usable marker constraints are found. That emptiness is what later
    // switches off both the rotation log and the validation of the result.
    vrnf::WorldConstraints libraryConstraints;
    if (const auto& wc = constraints()) {
        if (!observationSets.empty()) {
            VrnfUtils::WorldConstraintsSummary summary;
            libraryConstraints = VrnfUtils::buildWorldConstraints(
                *wc, observationSets, [this](CameraBoardSocket socket) { return resolveSensor(socket); }, &summary);
            logger->info("Marker constraints: {} frame sets, {} scene points, {} marker distances, {} socket "
                         "distances, {} marker sizes",
                         summary.usedObservationSets, summary.worldPoints, summary.pointPairDistances,
                         summary.pointSensorDistances, summary.markerSizeObservations);
            // Scene points alone say nothing about scale, so without a distance or a marker size
            // the whole set is discarded. Going on with an empty object makes this run behave as
            // if no constraints were configured.
            if (summary.pointPairDistances == 0 && summary.pointSensorDistances == 0 &&
                summary.markerSizeObservations == 0) {
                libraryConstraints = vrnf::WorldConstraints();
                warnMetricReferenceMissing("the markers seen by two cameras have no configured distance or size "
                                           "between them");
            }
        } else {
            warnMetricReferenceMissing("no configured marker has been seen by two cameras yet");
        }
    }

    const auto found = facade->findNewCalibration(sensors, mode, keepCenters, baselines, perpendicularOpticalAxis,
                                                  libraryConstraints);
    if (!found.passed()) {
        const auto text = vrnfCodeMessage(found.code);
        if (expectedRefusal(text)) {
            logger->info("Calibration failed: {}", text);
        } else {
            logger->warn("Calibration failed: {}", text);
        }
        return failureReport(text);
    }
    const auto& list = found.value;
    // The loop below indexes the returned calibrations by sensor position, so a shorter list would
    // be read past its end and a longer one could not be matched to sockets.
    if (list.calibrations.size() != connectedSensors.size()) {
        auto result = std::make_shared<VernierFitResult>();
        result->info = "VRNF returned calibration count mismatch.";
        node.calibrationOutput.send(result);
        return ErrorCode::FAILED;
    }

    std::map<CameraBoardSocket, Transform> poses;
    for (std::size_t i = 0; i < connectedSensors.size(); ++i) {
        poses[connectedSensors[i].socket] = VrnfUtils::calibrationHandleToTransform(list.calibrations[i]);
    }
    // Compares the shared pointers, not what they point to, so a pair is recognised only if it
    // holds the very handles stored in connectedSensors. Callers skip a pair for which this gives
    // nullopt.
    const auto socketOf = [this](const std::shared_ptr<const vrnf::CameraSensorHandle>& handle)
        -> std::optional<CameraBoardSocket> {
        for (const auto& sensor : connectedSensors) {
            if (sensor.sensorHandle == handle) return sensor.socket;
        }
        return std::nullopt;
    };
    if (!libraryConstraints.empty()) {
        for (const auto& [pair, change] : list.rotationChanges) {
            const auto a = socketOf(pair.first);
            const auto b = socketOf(pair.second);
            if (!a || !b) continue;
            // Centres are subtracted rather than the raw translations, since each translation is
            // expressed in its own camera's axes. The at() lookups find their entries because
            // socketOf returns only connected sockets, and each of those has a pose.
            const auto d = cv::norm(cameraCentre(poses.at(*a)) - cameraCentre(poses.at(*b)));
            logger->info(
                "Marker constraints: {}-{} relative rotation changed by ({:.4f}, {:.4f}, {:.4f}) deg, baseline kept at "
                "{:.4f} m",
                toString(*a), toString(*b), change[0], change[1], change[2], d);
        }
    }

    std::vector<StereoPair> stereoPairs;
    // With fewer poses than sockets in the chain, such as three poses for four sockets, the
    // assembly also gets the factory calibration and the stereo pairs. The factory calibration is
    // read once and kept; a failed read ends this run but leaves the optional empty, so a later
    // run tries again.
    if (poses.size() < socketChain.size()) {
        if (!factoryCalibration) {
            try {
                factoryCalibration = device()->readFactoryCalibration();
            } catch (const std::exception& e) {
                return failureReport(std::string("Failed to read factory calibration from EEPROM: ") + e.what());
            }
        }
        stereoPairs = device()->getStereoPairs();
    }
    CalibrationHandler assembled;
    try {
        assembled = detail::assembleVernierFit(calibration, factoryCalibration.value_or(CalibrationHandler()),
                                               socketChain, poses,
                                               std::holds_alternative<HousingCoordinateSystem>(calibrationBase),
                                               stereoPairs, device()->getPlatform());
    } catch (const std::exception& e) {
        return failureReport(std::string("Failed to assemble calibration: ") + e.what());
    }

    float sampsonCurrent = 0.0f;
    float sampsonNew = 0.0f;
    if (!connectedSensors.empty()) {
        const auto& first = connectedSensors.front();
        // Both errors use one scale, taken from the first sensor's socket and image size in the
        // input calibration, so the values before and after stay comparable.
        const float scale = sampsonErrorScalePx(calibration, first.socket, {first.width, first.height});
        sampsonCurrent = sampsonErrorToPixels(static_cast<float>(list.meanSampsonErrorCurrent), scale);
        sampsonNew = sampsonErrorToPixels(static_cast<float>(list.meanSampsonErrorNew), scale);
    }

    // Checks the assembled calibration, not the solver's raw poses, because that is what would be
    // sent. Any text collected in reasons rejects the run.
    if (const auto& wc = constraints(); wc && !libraryConstraints.empty()) {
        std::string reasons;
        try {
            std::map<CameraBoardSocket, detail::ObservationCamera> cameras;
            for (const auto& sensor : connectedSensors) {
                cameras.emplace(sensor.socket,
                                detail::ObservationCamera{sensor.intrinsics, sensor.distortion, sensor.distortionModel});
            }
            const auto residuals = detail::worldConstraintResiduals(*wc, observationSets, assembled,
                                                                    connectedSensors.front().socket, cameras);
            for (const auto& residual : residuals) {
                logger->debug("Marker constraints: {} configured {:.4f} m, reconstructed {}", residual.name,
                              residual.configured,
                              residual.hasReconstructed ? fmt::format("{:.4f} m", residual.reconstructed)
                                                        : std::string("not available"));
                // Tested after the debug line, so fitting distances are logged too. Misfits are
                // joined with "; " and one message names them all.
                if (residual.fits()) continue;
                if (!reasons.empty()) reasons += "; ";
                reasons += residual.hasReconstructed
                               ? fmt::format("{} is configured as {:.3f} m but is {:.3f} m in the calibrated result",
                                             residual.name, residual.configured, residual.reconstructed)
                               : fmt::format("{} could not be reconstructed from the marker observations",
                                             residual.name);
            }
        } catch (const std::exception& e) {
            // An exception counts as a rejection: it replaces the reasons gathered so far, and a
            // result that could not be checked is not sent as a success.
            reasons = std::string("constraint validation failed: ") + e.what();
        }
        // Runs only when the distances gave no complaint. Multiplying by the mean focal length
        // brings the errors to pixels: 0.001 at a focal length of 800 becomes 0.8 px.
        if (reasons.empty() && !connectedSensors.empty()) {
            const float scale = focalScale(connectedSensors.front().intrinsics);
            const float errCurrent = static_cast<float>(list.meanSampsonErrorCurrent) * scale;
            const float errNew = static_cast<float>(list.meanSampsonErrorNew) * scale;
            if (detail::epipolarErrorContradictsConstraints(errCurrent, errNew)) {
                reasons = fmt::format("the epipolar error of the image features changes from {:.2f} px to {:.2f} px",
                                      errCurrent, errNew);
            }
        }
        if (!reasons.empty()) {
            const auto message = "World constraints could not be validated: " + reasons +
                                 ". Check the measured values (meters), marker ids and sockets";
            warnConstraintMismatch(message);
            return failureReport(message);
        }
    }

    CalibrationQuality::Data difference;
    for (const auto& [pair, change] : list.rotationChanges) {
        const auto a = socketOf(pair.first);
        const auto b = socketOf(pair.second);
        if (!a || !b) continue;
        difference.pairwiseRotationDifference[{*a, *b}] = std::vector<float>(change.begin(), change.end());
        // The pair may name left and right in either order. Without such a pair rotationChange
        // keeps its initial value, while pairwiseRotationDifference still holds the other pairs.
        if (leftSocket && rightSocket &&
            ((*a == *leftSocket && *b == *rightSocket) || (*a == *rightSocket && *b == *leftSocket))) {
            for (std::size_t i = 0; i < 3; ++i) difference.rotationChange[i] = change[i];
        }
    }
    difference.sampsonErrorCurrent = sampsonCurrent;
    difference.sampsonErrorNew = sampsonNew;

    auto result = std::make_shared<VernierFitResult>();
    // The new calibration comes first and the input second. Both have the same type, so swapping
    // them would compile without complaint.
    result->calibrationData = VernierFitResult::Data{assembled, calibration, difference, list.meanDataConfidence};
    result->info = vrnfCodeMessage(found.code);
    usage->countCallback("calibration_result");
    node.calibrationOutput.send(result);
    usage->countSuccess(sampsonCurrent, sampsonNew, difference.pairwiseRotationDifference);
    return ErrorCode::OK;
}

}  // namespace tavk::node
