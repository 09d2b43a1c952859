// Turns the caller's world constraints (pixels, sensor handles) into the index form the
// constraint solver reads (normalized rays, sensor positions). All or nothing: any fault gives
// 0xE900B with an empty record.
#include <cmath>
#include <map>

#include "core/math/PointConversions.hpp"
#include "core/math/Utils.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "facade/SensorTree.hpp"
#include "solvers/UndistortPointsProcess.hpp"
#include "vrnf/VernierFit.hpp"

namespace vrnf {

namespace {

using Points = std::vector<cv::Point2d>;

bool finitePoint(const cv::Point2d& point) { return std::isfinite(point.x) && std::isfinite(point.y); }

/// Normalized rays of pixel points through the calibration; empty optional on any fault.
std::optional<Points> normalizeImagePoints(IProcessFactory& factory, const std::shared_ptr<const CameraCalibration>& calibration,
                                           const Points& pixels) {
    // No points is a valid input and not a fault, so a marker detection without, say, edge points
    // still passes.
    if(pixels.empty()) return Points{};
    for(const cv::Point2d& point : pixels) {
        if(!finitePoint(point)) return std::nullopt;
    }
    auto storage = std::make_shared<PointStorage>();
    *storage->point = pixels;
    const auto process = factory.createUndistortPoints(calibration, storage, UndistortPointsParameters{true, 15, 1e-6});
    process->runAndWait();
    if(!process->undistorted) return std::nullopt;
    const Points normalized = *matsToPointStorage(process->undistorted)->point;
    // The callers match results to pixels by position, so a changed count would attach rays to the
    // wrong observations.
    if(normalized.size() != pixels.size()) return std::nullopt;
    // The check is repeated on the output because a finite pixel can still turn into a non-finite
    // ray.
    for(const cv::Point2d& point : normalized) {
        if(!finitePoint(point)) return std::nullopt;
    }
    return normalized;
}

}  // namespace

// Resolves in stages: observations first, then sensor distances, then marker sizes turned into
// sensor distances. The distances are checked last, when the points and fixed sensors they refer
// to are complete.
Result<ResolvedWorldConstraints> VernierFit::resolveWorldConstraints(const std::vector<SensorPtr>& sensors,
                                                                     const WorldConstraints& constraints) const {
    using Resolved = Result<ResolvedWorldConstraints>;
    const Resolved invalid = Resolved::error(0xE900B);
    if(sensors.empty()) return invalid;
    // When the first sensor has no device this is null, and only the sensors being solved can then
    // be named by constraints.
    const std::shared_ptr<Device> reference = world->findDeviceOfSensor(sensors.front());
    std::map<SensorPtr, uint64_t> indices;
    for(std::size_t i = 0; i < sensors.size(); ++i) indices.emplace(sensors[i], i);

    ResolvedWorldConstraints out;
    const Utils& utils = globalUtils();
    // A sensor not being solved joins as a fixed one when it is on the reference device and has
    // a calibration; its pose is then held as it is.
    const auto resolve = [&](const std::shared_ptr<CameraSensorHandle>& handle) -> std::optional<uint64_t> {
        const SensorPtr sensor = sensorOf(handle);
        if(!sensor) return std::nullopt;
        if(const auto known = indices.find(sensor); known != indices.end()) return known->second;
        if(!reference || world->findDeviceOfSensor(sensor) != reference) return std::nullopt;
        const auto calibration = world->getSensorCalibration(sensor);
        if(!calibration) return std::nullopt;
        const Eigen::Matrix4d pose = utils.poseToMatrix(calibration->pose);
        std::array<double, 16> stored{};
        // Eigen stores a matrix column by column unless told otherwise, so element (row, column)
        // lands at 4 * column + row; (0, 3) goes to 12.
        std::copy(pose.data(), pose.data() + 16, stored.begin());
        // Fixed sensors are numbered after the solved ones: with two solved, the first fixed one
        // gets 2 and the next 3. The index has to be taken before the push below, which changes
        // the size.
        const uint64_t index = sensors.size() + out.fixedPoses.size();
        out.fixedPoses.push_back(stored);
        // Remembered so that a second mention of the sensor gives the same index and does not
        // store its pose twice.
        indices.emplace(sensor, index);
        return index;
    };

    // Observations, filed per sensor so that each sensor's points are undistorted in one call.
    std::map<SensorPtr, std::vector<std::pair<std::size_t, std::size_t>>> filed;
    // Points keep their positions, so the point numbers in the caller's distances stay valid for
    // the resolved record.
    out.points.resize(constraints.points.size());
    for(std::size_t p = 0; p < constraints.points.size(); ++p) {
        for(const SensorPointObservation& observation : constraints.points[p].observations) {
            const auto index = resolve(observation.sensor);
            if(!index || !finitePoint(observation.imagePoint)) return invalid;
            // A sensor may see a world point only once; a second observation makes the whole
            // request invalid.
            for(const ResolvedObservation& seen : out.points[p]) {
                if(seen.sensorIndex == *index) return invalid;
            }
            // Files the slot the observation is about to take, so this must come before the push.
            // The push stores raw pixels for now, and the loop over the filed sensors replaces
            // them with normalized rays.
            filed[sensorOf(observation.sensor)].emplace_back(p, out.points[p].size());
            out.points[p].push_back({*index, observation.imagePoint.x, observation.imagePoint.y});
        }
        // One ray leaves the point's depth open, so each point needs two different sensors. A
        // point without observations fails here too.
        if(out.points[p].size() < 2) return invalid;
    }
    for(const auto& [sensor, positions] : filed) {
        const auto calibration = world->getSensorCalibration(sensor);
        // resolve does not look at the calibration of a sensor being solved, so a missing one is
        // caught here.
        if(!calibration) return invalid;
        Points pixels;
        for(const auto& [p, o] : positions) pixels.emplace_back(out.points[p][o].x, out.points[p][o].y);
        const auto normalized = normalizeImagePoints(*processFactory, calibration, pixels);
        if(!normalized) return invalid;
        for(std::size_t k = 0; k < positions.size(); ++k) {
            ResolvedObservation& observation = out.points[positions[k].first][positions[k].second];
            observation.x = (*normalized)[k].x;
            observation.y = (*normalized)[k].y;
        }
    }

    out.pointDistances = constraints.pointDistances;
    // A sensor that observes no point may be named here, and resolving it can still add a fixed
    // pose.
    for(const PointSensorDistance& distance : constraints.sensorDistances) {
        const auto index = resolve(distance.sensor);
        if(!index) return invalid;
        out.sensorDistances.push_back({distance.point, *index, distance.distance});
    }
    for(const MarkerSizeObservation& marker : constraints.markerSizes) {
        const auto index = resolve(marker.sensor);
        if(!index || marker.point >= constraints.points.size()) return invalid;
        // Written as a negated comparison, so zero and negative sizes are both refused.
        if(!std::isfinite(marker.markerSize) || !(marker.markerSize > 0.0)) return invalid;
        const auto calibration = world->getSensorCalibration(sensorOf(marker.sensor));
        if(!calibration) return invalid;
        // The centre goes in as a list of one, and the count check in normalizeImagePoints is what
        // lets front() be read below.
        const auto centre = normalizeImagePoints(*processFactory, calibration, {marker.detection.center});
        const auto corners = normalizeImagePoints(*processFactory, calibration, marker.detection.corners);
        const auto outer = normalizeImagePoints(*processFactory, calibration, marker.detection.outerEdge);
        const auto inner = normalizeImagePoints(*processFactory, calibration, marker.detection.innerEdge);
        if(!centre || !corners || !outer || !inner) return invalid;
        MarkerDetection normalized;
        normalized.id = marker.detection.id;
        normalized.center = centre->front();
        normalized.corners = *corners;
        normalized.outerEdge = *outer;
        normalized.innerEdge = *inner;
        // A marker whose distance cannot be estimated adds nothing.
        if(const auto distance = markerDistanceFromSize(marker.markerType, normalized, marker.markerSize)) {
            out.sensorDistances.push_back({marker.point, *index, *distance});
        }
    }

    // Taken only now because every resolve call above could add a fixed pose. Two solved and one
    // fixed sensor give 3, so indices 0 to 2 are valid.
    const uint64_t bound = sensors.size() + out.fixedPoses.size();
    const auto usable = [](double distance) { return std::isfinite(distance) && distance > 0.0; };
    // A distance from a point to itself is refused, along with points that are not observable and
    // lengths that are not finite and positive.
    for(const PointPairDistance& distance : out.pointDistances) {
        if(distance.pointA == distance.pointB || !isWorldPointObservable(out, bound, distance.pointA) ||
           !isWorldPointObservable(out, bound, distance.pointB) || !usable(distance.distance)) {
            return invalid;
        }
    }
    // Covers the caller's distances and those estimated from markers alike, so one unusable
    // estimate also makes the whole request invalid.
    for(const ResolvedSensorDistance& distance : out.sensorDistances) {
        if(distance.sensorIndex >= bound || !isWorldPointObservable(out, bound, distance.point) ||
           !usable(distance.distance)) {
            return invalid;
        }
    }
    return Resolved::ok(std::move(out));
}

}  // namespace vrnf
