// The VernierFit node's sensors and image sets: registering the cameras with the calibration
// library, loading synced image sets (measuring the configured markers), watching marker
// visibility and applying a calibration.
#include <algorithm>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "calibration/VernierFitImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/VernierFitResult.hpp"
#include "calibration/VrnfCodeTable.hpp"

namespace tavk::node {

namespace {

// Writes the ids as one comma-separated text, so {3, 7} gives "3, 7". An empty list gives "none",
// because the log and info texts that embed it would otherwise end in nothing after the colon.
std::string joined(const std::vector<int>& ids) {
    return ids.empty() ? std::string("none") : fmt::format("{}", fmt::join(ids, ", "));
}

std::string socketsText(const std::vector<CameraBoardSocket>& sockets) {
    if (sockets.empty()) return "none";
    // The names need storage of their own: fmt::join keeps only iterators, so the vector must stay
    // alive until fmt::format has finished.
    std::vector<std::string> names;
    for (const auto socket : sockets) names.push_back(toString(socket));
    return fmt::format("{}", fmt::join(names, ", "));
}

// Decides by the numeric value of the type. A type that is not listed counts as not single-plane
// and takes the BGR conversion in frameView, so the cases have to follow the enum if its numbering
// changes.
bool singlePlane(ImgFrame::Type type) {
    switch (static_cast<int>(type)) {
        case 6:
        case 10:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 29:
        case 30:
        case 31:
        case 32: return true;
        default: return false;
    }
}

/// A view of a single-plane frame, else the frame converted to BGR.
cv::Mat frameView(const ImgFrame& frame) {
    // Either branch has to end in an 8-bit image with one or three channels, since
    // cvMatToImageData throws on other matrix types.
    return singlePlane(frame.getType()) ? frame.getFrame() : frame.getCvFrame();
}

// Copies the fixed-size matrix row by row into the nested vectors that ConnectedSensor stores and
// the calibration conversion takes.
std::vector<std::vector<float>> nested(const std::array<std::array<float, 3>, 3>& m) {
    return {{m[0][0], m[0][1], m[0][2]}, {m[1][0], m[1][1], m[1][2]}, {m[2][0], m[2][1], m[2][2]}};
}

}  // namespace

// Uses one synced group to learn which cameras are connected, then picks the calibration base and
// registers each camera with the library. The images of this group serve only for names, sizes and
// lens data; they are not loaded. Problems with the inputs or the stored calibration return
// INIT_FAILED, while bad world constraints throw from initializeAuxiliarySensors.
VernierFit::ErrorCode VernierFit::Impl::initializePipeline(const std::shared_ptr<Device>& device) {
    logger->trace("Initializing VernierFit pipeline for device: {}", device->getDeviceId());
    const auto group = node.inSync.get<MessageGroup>();
    if (!group) return ErrorCode::INIT_FAILED;
    // The order of these names matters later: connectedSensors is filled in the same order, and
    // runLoadImage pairs imageNames[i] with connectedSensors[i].
    imageNames = group->getMessageNames();
    // Cleared before the checks below, so that a repeated call does not append to the sensors of
    // an earlier attempt.
    connectedSensors.clear();
    connectedSensors.reserve(imageNames.size());
    socketChain.clear();
    leftSocket.reset();
    rightSocket.reset();
    if (imageNames.empty()) {
        logger->error("VernierFit Sync node has no connected image inputs.");
        return ErrorCode::INIT_FAILED;
    }
    if (imageNames.size() == 1) {
        logger->error("VernierFit requires at least 2 connected image inputs.");
        return ErrorCode::INIT_FAILED;
    }
    currentCalibration = device->getCalibration();
    const auto record = currentCalibration.getEepromData();
    // buildSocketConnection throws when the calibrated sockets do not form one unbroken chain.
    // When it returns, the chain holds at least one socket, which the back() calls below depend
    // on.
    try {
        socketChain = VrnfUtils::buildSocketConnection(record);
    } catch (const std::exception& e) {
        logger->error("Failed to build calibration socketConnection: {}", e.what());
        return ErrorCode::INIT_FAILED;
    }
    // The base is the frame in which the library gets all camera poses. Without a housing link it
    // is the last socket of the chain, so a chain of CAM_B, CAM_C, CAM_A gives CAM_A. With a link
    // to a calibrated camera it is the housing itself. A link to a camera without calibration data
    // cannot be resolved and falls back to the end of the chain, with a warning.
    const auto housing = record.housingExtrinsics.toCameraSocket;
    if (housing == CameraBoardSocket::AUTO) {
        calibrationBase = socketChain.back();
    } else if (record.cameraData.count(housing)) {
        calibrationBase = HousingCoordinateSystem::AUTO;
    } else {
        logger->warn("Housing extrinsics point to camera {}, which has no calibration data. Using camera {} as the "
                     "calibration base.",
                     toString(housing), toString(socketChain.back()));
        calibrationBase = socketChain.back();
    }
    for (const auto& name : imageNames) {
        // The cast gives null both for an empty entry and for a message that is not an ImgFrame,
        // so one test covers the two cases.
        const auto frame = std::dynamic_pointer_cast<ImgFrame>(group->group[name]);
        if (!frame) {
            logger->error("Missing synced image '{}' during VernierFit initialization.", name);
            return ErrorCode::INIT_FAILED;
        }
        // The frame's instance number is taken as its socket; this is what ties an input name to a
        // calibration record.
        const auto socket = static_cast<CameraBoardSocket>(frame->getInstanceNum());
        if (!record.cameraData.count(socket)) {
            logger->error("Missing calibration data for socket: {}", toString(socket));
            return ErrorCode::INIT_FAILED;
        }
        if (std::find(socketChain.begin(), socketChain.end(), socket) == socketChain.end()) {
            logger->error("Socket {} not found in calibration handler.", toString(socket));
            return ErrorCode::INIT_FAILED;
        }
        const auto& transformation = frame->getTransformation();
        // Intrinsics, distortion and size come from the frame rather than from the EEPROM record,
        // so they describe the images that are delivered. The handle stays null until the library
        // device exists further down.
        connectedSensors.push_back({socket, nested(transformation.getIntrinsicMatrix()),
                                    transformation.getDistortionCoefficients(), transformation.getDistortionModel(),
                                    static_cast<std::int32_t>(frame->getWidth()),
                                    static_cast<std::int32_t>(frame->getHeight()), nullptr});
        // Only inputs named exactly "left" and "right" set these sockets; with other names they
        // stay empty after the reset above.
        if (name == "left") {
            leftSocket = socket;
        } else if (name == "right") {
            rightSocket = socket;
        }
    }
    logger->trace("Converting tavk calibration to vrnf");
    // The flag keeps this message to one per node, however often the pipeline is initialized.
    if (device->getPlatform() == Platform::QRNC2 && !record.stereoEnableDistortionCorrection && !warnedOldCalibration) {
        logger->trace(
            "The calibration on the device is old (distortion correction is disabled), for optimal performance full "
            "re-calibration is recommended!");
        warnedOldCalibration = true;
    }
    // Registration starts once every frame has passed the checks above, so those early returns
    // leave nothing behind in the library.
    libraryDevice = facade->addDevice();
    // Iterates by reference because the new handle is stored in the sensor; setCalibration and
    // runLoadImage use it later.
    for (auto& sensor : connectedSensors) {
        sensor.sensorHandle = facade->addSensor(
            libraryDevice,
            VrnfUtils::convertTavkCalibrationToVrnf(currentCalibration, calibrationBase, sensor.socket,
                                                    sensor.intrinsics, sensor.distortion, sensor.distortionModel),
            vrnf::Resolution{static_cast<std::uint32_t>(sensor.width), static_cast<std::uint32_t>(sensor.height)});
    }
    logger->trace("Added {} sensors to vernierFitImpl", connectedSensors.size());
    // Stored marker observations refer to the sensors of the previous initialization, so both
    // lists start empty again, with or without constraints.
    auxiliarySensors.clear();
    observationSets.clear();
    if (constraints()) {
        const auto result = initializeAuxiliarySensors(record);
        if (result != ErrorCode::OK) return result;
    }
    return ErrorCode::OK;
}

// Registers the sockets that the world constraints mention but that deliver no images, so that a
// constraint can still refer to their pose. It needs currentCalibration, calibrationBase,
// socketChain and libraryDevice, so it has to run after those are set. A constraint error throws
// instead of returning a code, and the message names the cause.
VernierFit::ErrorCode VernierFit::Impl::initializeAuxiliarySensors(const EepromData& record) {
    const auto& wc = *constraints();
    try {
        wc.validate();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("VernierFit: invalid world constraints: ") + e.what());
    }
    for (const auto socket : utility::referencedSockets(wc)) {
        // Sockets with an image input already have a handle; registering them again would give one
        // camera two sensors.
        if (findConnectedSensor(socket)) continue;
        const auto entry = record.cameraData.find(socket);
        if (entry == record.cameraData.end() ||
            std::find(socketChain.begin(), socketChain.end(), socket) == socketChain.end()) {
            throw std::runtime_error(fmt::format(
                "VernierFit: world constraints refer to socket {}, which has no calibration on this device "
                "(calibrated sockets: {})",
                toString(socket), socketsText(socketChain)));
        }
        const auto& info = entry->second;
        // These cameras have no frame to read from, so the lens data comes from the stored record.
        // The size is raised to at least 1 because a record can hold 0, and a negative value would
        // wrap in the unsigned cast below: -1 would become 4294967295.
        ConnectedSensor sensor{socket, info.intrinsicMatrix, info.distortionCoeff, info.cameraType,
                               std::max<std::int32_t>(info.width, 1), std::max<std::int32_t>(info.height, 1), nullptr};
        sensor.sensorHandle = facade->addSensor(
            libraryDevice,
            VrnfUtils::convertTavkCalibrationToVrnf(currentCalibration, calibrationBase, socket, sensor.intrinsics,
                                                    sensor.distortion, sensor.distortionModel),
            vrnf::Resolution{static_cast<std::uint32_t>(sensor.width), static_cast<std::uint32_t>(sensor.height)});
        auxiliarySensors.push_back(std::move(sensor));
        logger->debug("Marker constraints: socket {} is not an image input, using its current pose", toString(socket));
    }
    logger->info("Marker constraints active: {} markers, {} marker distances, {} socket distances, {} auxiliary sockets",
                 utility::referencedMarkerIds(wc).size(), wc.markerDistances.size(), wc.socketDistances.size(),
                 auxiliarySensors.size());
    return ErrorCode::OK;
}

// Takes one synced set through conversion, marker detection and the visibility check, and only
// then hands it to the library. A set that fails at any step is dropped as a whole, and the
// returned code tells which step it was. The marker observations are stored last, after the
// library has accepted the images, so a refused set leaves none behind.
VernierFit::ErrorCode VernierFit::Impl::runLoadImage(bool wait) {
    logger->trace("Attempting to load synced image set (blocking={})", wait);
    std::shared_ptr<MessageGroup> group;
    if (wait) {
        skipSleep = true;
        // Bounded, so that commands are still read when the cameras stop.
        bool timedOut = false;
        // Kept in a named variable so that it lives across the wait; a temporary would be
        // destroyed before get is called.
        auto blockEvent = node.inputBlockEvent();
        group = node.inSync.get<MessageGroup>(vernierFitSeams().imageWait, timedOut);
    } else {
        group = node.inSync.tryGet<MessageGroup>();
    }
    // Covers both a wait that ran out and an empty queue in the non-blocking case.
    if (!group) return ErrorCode::NO_IMAGE_SET;

    std::vector<std::pair<std::shared_ptr<vrnf::CameraSensorHandle>, vrnf::ImageData>> images;
    images.reserve(imageNames.size());
    std::uint32_t timestamp = 0;
    for (std::size_t i = 0; i < imageNames.size(); ++i) {
        // Looks the name up with find, since operator[] would insert an empty entry for a missing
        // image.
        const auto it = group->group.find(imageNames[i]);
        const auto frame = it == group->group.end() ? nullptr : std::dynamic_pointer_cast<ImgFrame>(it->second);
        if (!frame) {
            logger->trace("Missing image '{}' in MessageGroup", imageNames[i]);
            return ErrorCode::IMAGE_MISSING;
        }
        // The whole set carries the time of its first image. The cast keeps the low 32 bits of the
        // tick count, so 4294967301 becomes 5.
        if (i == 0) {
            timestamp = static_cast<std::uint32_t>(frame->getTimestamp().time_since_epoch().count());
        }
        // Depends on connectedSensors having the order of imageNames, as initializePipeline builds
        // it.
        images.emplace_back(connectedSensors[i].sensorHandle, VrnfUtils::cvMatToImageData(frameView(*frame)));
    }

    // Stays empty when no constraints are configured; the detection is then skipped and no
    // observation set is stored at the end.
    std::optional<MarkerObservationSet> observed;
    if (const auto& wc = constraints()) {
        // Keeps the largest undersized measurement of each marker across the cameras: 12.0 px in
        // one and 15.5 px in another is reported as 15.5.
        std::map<int, float> tooSmall;
        MarkerObservationSet set;
        for (std::size_t i = 0; i < images.size(); ++i) {
            const auto socket = connectedSensors[i].socket;
            std::map<int, double> small;
            const auto detected = VrnfUtils::detectConfiguredMarkers(images[i].second, *wc, &small);
            for (const auto& [id, size] : small) {
                auto [entry, added] = tooSmall.emplace(id, static_cast<float>(size));
                if (!added) entry->second = std::max(entry->second, static_cast<float>(size));
                // insert reports true only for a new id, so each marker is warned about once, with
                // the first camera that saw it too small.
                if (tooSmallWarned.insert(id).second) {
                    logger->warn(
                        "Marker {} is only {:.1f} px across in {}, below the {:.0f} px minimum, and is ignored: move "
                        "the camera closer or print it larger",
                        id, size, toString(socket), kMinMarkerSizePx);
                }
            }
            // A failed detection drops only this camera's view. The other cameras still count, and
            // the visibility check below decides whether they are enough.
            if (!detected.passed()) {
                if (!warnedMarkerDetection) {
                    logger->warn("Marker detection failed, world constraints are not applied: {}",
                                 vrnfCodeMessage(detected.code));
                    warnedMarkerDetection = true;
                }
                continue;
            }
            for (const auto& [id, detection] : detected.value) {
                set.centers[id][socket] = {static_cast<float>(detection.center.x),
                                           static_cast<float>(detection.center.y)};
                // Outlines are kept only when marker sizes are configured; otherwise the centers
                // alone are stored.
                if (!wc->markerSizes.empty()) set.outlines[id][socket] = VrnfUtils::toMarkerOutline(detection);
            }
        }
        // The count passed here does not include the current set, which may still be refused; it
        // is updated after the set has been stored.
        markerCoverage = VrnfUtils::markerCoverage(*wc, set, tooSmall, observationSets.size());
        // Must follow the assignment above, because the warning text is built from markerCoverage.
        // It is called for accepted sets too, as that is what ends a running warning.
        trackMissingMarkers(markerCoverage->accepted);
        if (!markerCoverage->accepted) {
            logger->trace("Image set skipped, markers not seen by two cameras: {}",
                          joined(markerCoverage->missingMarkers));
            return ErrorCode::MARKERS_NOT_VISIBLE;
        }
        observed = std::move(set);
    }

    // The library can refuse a set in two ways, by throwing or by a result code, and both end in
    // FAILED before the observations are stored.
    vrnf::Result<void> loaded;
    try {
        loaded = facade->loadImages(images, timestamp);
    } catch (const std::exception& e) {
        // The library refuses a second set with the same (32-bit) timestamp by throwing; that
        // fails this set only.
        logger->trace("Failed to load synced image set: {}", e.what());
        return ErrorCode::FAILED;
    }
    if (!loaded.passed()) {
        logger->trace("Failed to load synced image set: {}", vrnfCodeMessage(loaded.code));
        return ErrorCode::FAILED;
    }
    if (observed) {
        // Keeps the newest 50 sets: adding the 51st removes the oldest from the front.
        observationSets.push_back(std::move(*observed));
        while (observationSets.size() > 50) observationSets.pop_front();
        markerCoverage->observationSets = static_cast<std::uint32_t>(observationSets.size());
    }
    return ErrorCode::OK;
}

// Limits how often missing markers are logged. The first warning comes once sets have been
// rejected for 5 s, and later ones at least 30 s apart. With rejections from second 0 on, a call
// at second 4 is silent, one at second 5 warns, and the next warning is due at second 35. An
// accepted set resets the timing.
void VernierFit::Impl::trackMissingMarkers(bool accepted) {
    const auto current = now();
    if (accepted) {
        // The all-clear is logged only if a warning went out before, so a short interruption
        // leaves no trace in the log.
        if (markersReported) logger->info("Every configured marker is seen by two cameras again");
        markersMissingSince.reset();
        markersReported = false;
        return;
    }
    if (!markersMissingSince) markersMissingSince = current;
    // Before the first warning the time runs from the first rejected set, afterwards from the last
    // warning.
    const auto reference = markersReported ? lastMarkerReport : *markersMissingSince;
    const auto threshold = markersReported ? std::chrono::seconds(30) : std::chrono::seconds(5);
    if (current - reference < threshold || !markerCoverage) return;
    lastMarkerReport = current;
    markersReported = true;
    std::string small;
    if (!markerCoverage->tooSmallPx.empty()) {
        std::string entries;
        for (const auto& [id, size] : markerCoverage->tooSmallPx) {
            entries += fmt::format("{}{} ({:.1f} px)", entries.empty() ? "" : ", ", id, size);
        }
        small = fmt::format(", too small (minimum {:.0f} px): {}", kMinMarkerSizePx, entries);
    }
    std::string none;
    // Nothing was detected at all, not even too small, which points to the configuration rather
    // than to the camera position. The dictionary is mentioned only for ArUco markers, where it
    // applies.
    if (markerCoverage->seenBy.empty() && markerCoverage->tooSmallPx.empty()) {
        const bool aruco = constraints() && constraints()->markerType == MarkerType::ARUCO;
        none = fmt::format("; none of them has been detected, check markerType{} and the marker ids",
                           aruco ? " / arucoDictionary" : "");
    }
    // The seconds count from the first rejected set and not from the last warning, so they keep
    // growing, for example 5 and then 35.
    logger->warn(
        "No image set loaded for {} s, markers not seen by two cameras: {}{}. Calibration waits until every "
        "configured marker is visible{}",
        std::chrono::duration_cast<std::chrono::seconds>(current - *markersMissingSince).count(),
        joined(markerCoverage->missingMarkers), small, none);
}

// Tells the consumers of both outputs why a set was skipped. The coverage message repeats the last
// known coverage values, so that a skipped set does not look like lost coverage, and adds the
// current marker state. It is a new object, which leaves lastCoverage unchanged.
void VernierFit::Impl::reportMarkersNotVisible() {
    auto coverage = std::make_shared<CoverageData>();
    if (lastCoverage) {
        coverage->coveragePerCellA = lastCoverage->coveragePerCellA;
        coverage->coveragePerCellB = lastCoverage->coveragePerCellB;
        coverage->coveragePerCell = lastCoverage->coveragePerCell;
        coverage->meanCoverage = lastCoverage->meanCoverage;
        coverage->coverageAcquired = lastCoverage->coverageAcquired;
        coverage->dataAcquired = lastCoverage->dataAcquired;
    }
    coverage->markers = markerCoverage;
    node.coverageResult.send(coverage);

    // Only the info text is filled in. With markers 3 and 7 missing and 7 too small, it ends in
    // "two cameras: 3, 7 (too small: 7)".
    auto result = std::make_shared<VernierFitResult>();
    result->info = "Image set skipped: markers not seen by two cameras";
    if (markerCoverage) {
        result->info += ": " + joined(markerCoverage->missingMarkers);
        if (!markerCoverage->tooSmallPx.empty()) {
            std::vector<int> ids;
            for (const auto& entry : markerCoverage->tooSmallPx) ids.push_back(entry.first);
            result->info += " (too small: " + fmt::format("{}", fmt::join(ids, ", ")) + ")";
        }
    }
    node.calibrationOutput.send(result);
}

// Brings the device, currentCalibration and the library to the same calibration, in that order. If
// the device call throws, the other two keep their old state. The base chosen at initialization
// stays in use, since the library's poses are expressed in it.
void VernierFit::Impl::setCalibration(const CalibrationHandler& calibration, bool flash) {
    logger->trace("Applying calibration to device");
    const auto target = device();
    target->setCalibration(calibration);
    // The device runs it from here on, whatever the EEPROM write below does.
    currentCalibration = calibration;
    // Auxiliary sensors are updated as well, because constraints rely on their poses. The
    // intrinsics and distortion are those recorded at registration; the pose is what comes from
    // the new calibration.
    for (auto* sensors : {&connectedSensors, &auxiliarySensors}) {
        for (const auto& sensor : *sensors) {
            facade->setCalibration(sensor.sensorHandle, VrnfUtils::convertTavkCalibrationToVrnf(
                                                            calibration, calibrationBase, sensor.socket,
                                                            sensor.intrinsics, sensor.distortion, sensor.distortionModel));
        }
    }
    usage->countCallback("apply_result");
    // Flashing comes last, so an exception from it finds the device and the library already in
    // agreement.
    if (flash) target->flashCalibration(calibration);
}

// The pointer refers into connectedSensors and becomes invalid when initializePipeline refills the
// vector, so it should not be stored.
const VernierFit::ConnectedSensor* VernierFit::Impl::findConnectedSensor(CameraBoardSocket socket) const {
    for (const auto& sensor : connectedSensors) {
        if (sensor.socket == socket) return &sensor;
    }
    return nullptr;
}

// Searches the image inputs first and then the auxiliary sockets, and returns null for a socket in
// neither list.
std::shared_ptr<vrnf::CameraSensorHandle> VernierFit::Impl::resolveSensor(CameraBoardSocket socket) const {
    if (const auto* sensor = findConnectedSensor(socket)) return sensor->sensorHandle;
    for (const auto& sensor : auxiliarySensors) {
        if (sensor.socket == socket) return sensor.sensorHandle;
    }
    return nullptr;
}

}  // namespace tavk::node
