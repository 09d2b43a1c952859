// The end of a calibration cycle of the MultiDeviceCalibration node: the library's request, its
// device poses turned into extrinsics towards the reference device, and the one result.

#include <set>
#include <stdexcept>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "calibration/multidevice/MultiDeviceCalibrationImpl.hpp"
#include "calibration/multidevice/MultiDevicePoses.hpp"
#include "tavk/pipeline/datatype/beta/MultiDeviceCalibrationMessages.hpp"
#include "tavk/utility/Matrix.hpp"
#include "vrnf/ErrorCodes.hpp"
#include "vrnf/VernierFit.hpp"

namespace tavk::beta::node {

namespace detail {

Transform4 identityTransform() {
    return {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
}

// Repeated sweeps grow the set of mapped devices: a pair with one known end fixes the other. An
// entry turns the coordinates of its group's root into that device's own. Devices that don't chain
// to the reference still get an entry, but relative to a root of their own, so the caller must
// tell the two kinds apart, as initialPoses does.
std::map<std::string, Transform4> makeReferenceRelativeTransforms(const std::string& referenceDeviceId,
                                                                  const std::vector<PairwiseDeviceTransform>& transforms) {
    std::map<std::string, Transform4> mapped{{referenceDeviceId, identityTransform()}};
    while (true) {
        bool added = true;
        while (added) {
            added = false;
            for (const auto& t : transforms) {
                const bool hasFrom = mapped.count(t.fromDeviceId) != 0;
                const bool hasTo = mapped.count(t.toDeviceId) != 0;
                if (hasFrom && !hasTo) {
                    // The right-hand factor applies first: root to "from", then "from" to "to".
                    // With reference A and a pair A to B that shifts x by 1, B's entry is that
                    // shift times the identity.
                    mapped[t.toDeviceId] = matrix::matMul(t.transform, mapped.at(t.fromDeviceId));
                    added = true;
                } else if (hasTo && !hasFrom) {
                    // The pair is known from its far end, so its transform is inverted. The
                    // inversion works in place, hence the copy of the const input.
                    auto inverse = t.transform;
                    matrix::invertSe3Matrix4x4InPlace(inverse);
                    mapped[t.fromDeviceId] = matrix::matMul(inverse, mapped.at(t.toDeviceId));
                    added = true;
                }
            }
        }
        // Once the sweeps settle, a pair has both ends mapped or neither. A pair with neither
        // belongs to a separate group; its "from" device becomes that group's root and the sweeps
        // run again. Each round maps at least one more device, so the loop ends.
        const PairwiseDeviceTransform* unanchored = nullptr;
        for (const auto& t : transforms) {
            if (mapped.count(t.fromDeviceId) == 0 && mapped.count(t.toDeviceId) == 0) {
                unanchored = &t;
                break;
            }
        }
        if (unanchored == nullptr) return mapped;
        mapped[unanchored->fromDeviceId] = identityTransform();
    }
}

// Same growth as the sweeps above, but without anchoring separate groups, so what is missing here
// has no chain to the reference. The reference is in the set even when there are no transforms.
std::set<std::string> devicesReachedFrom(const std::string& referenceDeviceId,
                                         const std::vector<PairwiseDeviceTransform>& transforms) {
    std::set<std::string> reached{referenceDeviceId};
    for (bool added = true; added;) {
        added = false;
        for (const auto& t : transforms) {
            const bool hasFrom = reached.count(t.fromDeviceId) != 0;
            const bool hasTo = reached.count(t.toDeviceId) != 0;
            // Just one end known means the other is new. With pairs B-C and A-B and reference A,
            // the first sweep adds B and the second adds C, so the order of the pairs doesn't
            // matter.
            if (hasFrom != hasTo) {
                reached.insert(hasFrom ? t.toDeviceId : t.fromDeviceId);
                added = true;
            }
        }
    }
    return reached;
}

std::vector<vrnf::MultiDevicePose> initialPoses(const std::string& referenceDeviceId,
                                                const std::vector<PairwiseDeviceTransform>& transforms,
                                                const std::map<std::string, std::shared_ptr<vrnf::Device>>& devices) {
    // Only guesses that chain to the reference: a group anchored at the identity would be a
    // made-up pose, and the library starts from guesses before its own measurements.
    const auto reached = devicesReachedFrom(referenceDeviceId, transforms);
    std::vector<vrnf::MultiDevicePose> poses;
    for (const auto& [deviceId, t] : makeReferenceRelativeTransforms(referenceDeviceId, transforms)) {
        // The reference needs no guess, since its own transform is the identity.
        if (deviceId == referenceDeviceId || reached.count(deviceId) == 0) continue;
        const auto device = devices.find(deviceId);
        // A transform may name a device that has no handle here; it can still link others in the
        // chain but gets no pose itself.
        if (device == devices.end()) continue;
        cv::Matx33d rotation;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) rotation(i, j) = t[i][j];
        cv::Vec3d rvec;
        // Rodrigues turns the matrix into a vector along the rotation axis whose length is the
        // angle in radians: a quarter turn about z gives about (0, 0, 1.571).
        cv::Rodrigues(rotation, rvec);
        vrnf::MultiDevicePose pose;
        pose.device = device->second;
        pose.rvec = {rvec[0], rvec[1], rvec[2]};
        pose.tvec = {t[0][3], t[1][3], t[2][3]};
        poses.push_back(std::move(pose));
    }
    return poses;
}

// Rebuilds a 4x4 matrix from the rotation vector and translation, then inverts it. Without
// rotation, a tvec of (0.5, 0, 0) becomes a translation of (-0.5, 0, 0).
Extrinsics poseToReferenceExtrinsics(const vrnf::MultiDevicePose& pose, CameraBoardSocket referenceOrigin,
                                     const std::string& referenceDeviceId) {
    cv::Matx33d rotation;
    cv::Rodrigues(cv::Vec3d(pose.rvec[0], pose.rvec[1], pose.rvec[2]), rotation);
    Transform4 t = identityTransform();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) t[i][j] = static_cast<float>(rotation(i, j));
        t[i][3] = static_cast<float>(pose.tvec[i]);
    }
    // The pose maps reference coordinates into the device's; the edge goes the other way.
    matrix::invertSe3Matrix4x4InPlace(t);
    Extrinsics extrinsics(matrix::extractRotationMatrix(t), Point3f{t[0][3], t[1][3], t[2][3]}, referenceOrigin,
                          LengthUnit::METER);
    // The solved pose fills only the measured translation. The specification translation is set to
    // zero, which also meets the graph's check that it is finite.
    extrinsics.specTranslation = Point3f{0.0f, 0.0f, 0.0f};
    extrinsics.toDeviceId = referenceDeviceId;
    return extrinsics;
}

}  // namespace detail

// Builds the request, runs the solver and sends a result whether the solver fails, leaves devices
// out or succeeds. At least one device handle must exist, because the first one is the reference.
void MultiDeviceCalibration::estimateAndEmit() {
    auto& d = *impl;
    auto result = std::make_shared<MultiDeviceCalibrationResult>();
    // The map is ordered by id, so the smallest id is the reference and the same set of devices
    // gives the same one.
    const std::string referenceId = d.deviceHandles.begin()->first;
    const auto reference = d.deviceHandles.begin()->second;

    vrnf::MultiDeviceCalibrationRequest request;
    std::map<std::string, CameraBoardSocket> origins;
    request.sensors.reserve(d.cameras.size());
    for (const auto& camera : d.cameras) {
        request.sensors.push_back(camera.sensor);
        // emplace keeps the first entry, so a device with several cameras takes the origin socket
        // of its first camera.
        origins.emplace(camera.deviceId, camera.originSocket);
    }
    request.referenceDevice = reference;
    for (const auto& known : d.knownDistances) {
        request.knownDistances.push_back(
            {d.sensorOf(known.deviceA, known.socketA), d.sensorOf(known.deviceB, known.socketB), known.distance});
    }
    for (const auto& pair : d.stereoPairs)
        request.stereoPairs.emplace_back(d.sensorOf(pair.deviceId, pair.socketA), d.sensorOf(pair.deviceId, pair.socketB));
    request.initialGuesses = detail::initialPoses(referenceId, d.pairwiseTransforms, d.deviceHandles);

    const auto found = d.vernierFit->findMultiDeviceCalibration(request);
    if (!found.passed()) {
        result->info = "VernierFit failed: " + vrnf::getStringFromErrCode(found.code);
        calibrationOutput.send(result);
        return;
    }

    std::vector<MultiDeviceExtrinsics> edges;
    for (const auto& pose : found.value.poses) {
        const std::string* deviceId = nullptr;
        // The solver answers with device handles, while edges need ids, so the id is looked up by
        // comparing handles.
        for (const auto& [id, handle] : d.deviceHandles) {
            if (handle == pose.device) {
                deviceId = &id;
                break;
            }
        }
        // A handle that isn't ours is skipped, which leaves the edge count short for the
        // completeness test below.
        if (deviceId == nullptr || *deviceId == referenceId) continue;
        MultiDeviceExtrinsics edge;
        edge.fromDeviceId = *deviceId;
        // at throws when a device has no entry, so a solved device needs at least one camera in
        // d.cameras.
        edge.fromSocket = origins.at(*deviceId);
        edge.extrinsics = detail::poseToReferenceExtrinsics(pose, origins.at(referenceId), referenceId);
        edges.push_back(std::move(edge));
    }
    // Set before the completeness test, so an incomplete result carries the quality figures too.
    result->dataConfidence = found.value.meanInlierRatio;
    result->sampsonError = found.value.meanSampsonError;
    // The edges form a star around the reference, one for each other device: 3 devices need 2
    // edges.
    if (edges.size() + 1 == d.deviceHandles.size()) {
        // Building a handler runs the graph checks and puts the edges in metres and sorted order,
        // so the graph that is sent has the form any handler returns.
        const MultiDeviceCalibrationHandler handler(std::move(edges));
        result->graph = handler.getGraph();
        result->passed = true;
    } else {
        result->info = "VernierFit returned an incomplete device pose set";
    }
    calibrationOutput.send(result);
}

}  // namespace tavk::beta::node
