// World constraints in the calibration library's form: marker search settings, the per-image
// filtering of detections, marker coverage of an image set and the constraint record built from
// every kept observation set.
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "calibration/VrnfUtils.hpp"

namespace tavk::node {

// The ArUco search uses the configured dictionary, while NORVANE sets a fixed one and a minimum
// radius. A marker type without a case throws, so callers must pass constraints with one of these
// two types.
vrnf::MarkerSpec VrnfUtils::toVrnfMarkerSpec(const WorldConstraints& constraints) {
    vrnf::MarkerSpec search;
    switch (constraints.markerType) {
        case MarkerType::ARUCO:
            search.type = vrnf::MarkerType::ARUCO;
            search.dictionary = toVrnfArucoDictionary(constraints.arucoDictionary);
            break;
        case MarkerType::NORVANE:
            search.type = vrnf::MarkerType::NORVANE;
            search.dictionary = vrnf::ArucoDictionary::DICT_4X4_50;
            search.minRadiusPx = 12.5;
            break;
        default:
            throw std::invalid_argument("VernierFit: marker type " + toString(constraints.markerType) + " has no detector");
    }
    return search;
}

// Measures the smallest apparent extent in pixels, so a marker seen at a slant is judged by its
// most compressed direction. ArUco uses the shortest side, NORVANE the smallest diameter through
// the centre. A detection without a usable outline, or another type, gives 0.
double VrnfUtils::markerSizePx(MarkerType type, const vrnf::MarkerDetection& detection) {
    if (type == MarkerType::ARUCO) {
        if (detection.corners.size() != 4) return 0.0;
        double shortest = INFINITY;
        for (std::size_t i = 0; i < 4; ++i) {
            // The modulo closes the outline by pairing corner 3 with corner 0.
            const auto d = detection.corners[i] - detection.corners[(i + 1) % 4];
            shortest = std::min(shortest, std::hypot(d.x, d.y));
        }
        return shortest;
    }
    if (type == MarkerType::NORVANE) {
        if (detection.outerEdge.empty()) return 0.0;
        double smallest = INFINITY;
        for (const auto& point : detection.outerEdge) {
            const auto d = point - detection.center;
            // Doubling the distance from centre to edge gives a diameter: edge points 20 px and 10
            // px from the centre yield 20.
            smallest = std::min(smallest, 2.0 * std::hypot(d.x, d.y));
        }
        return smallest;
    }
    return 0.0;
}

// Keeps the detections whose id the constraints refer to, one per id, and passes a detector
// failure on as its error code. `tooSmall` may be null; otherwise it collects the undersized ids,
// and an id can end up both there and in the result when one sighting was small and another was
// not.
vrnf::Result<std::map<int, vrnf::MarkerDetection>> VrnfUtils::detectConfiguredMarkers(
    const vrnf::ImageData& image, const WorldConstraints& constraints, std::map<int, double>* tooSmall) {
    using Found = std::map<int, vrnf::MarkerDetection>;
    const auto detected = vrnf::detectMarkers(image, toVrnfMarkerSpec(constraints));
    if (!detected.passed()) return vrnf::Result<Found>::error(detected.code);
    const auto ids = utility::referencedMarkerIds(constraints);
    Found found;
    std::set<int> ambiguous;
    for (const auto& detection : detected.value) {
        const int id = detection.id;
        // binary_search needs the ids in ascending order, so referencedMarkerIds has to return
        // them sorted. An id already found ambiguous is dropped here; otherwise a third sighting
        // would be stored again as if it were the first.
        if (!std::binary_search(ids.begin(), ids.end(), id) || ambiguous.count(id)) continue;
        const double size = markerSizePx(constraints.markerType, detection);
        // The size test precedes the duplicate test, so an undersized second sighting does not
        // make a good one ambiguous.
        if (size < kMinMarkerSizePx) {
            if (tooSmall) {
                auto [it, added] = tooSmall->emplace(id, size);
                // Repeated undersized sightings keep the largest size, the one closest to the
                // limit.
                if (!added) it->second = std::max(it->second, size);
            }
            continue;
        }
        if (found.erase(id)) {
            // A marker id seen twice in one image cannot be told apart: trust neither.
            ambiguous.insert(id);
        } else {
            found.emplace(id, detection);
        }
    }
    return vrnf::Result<Found>::ok(std::move(found));
}

// A marker counts as acquired only when two or more sockets saw it. One seen by a single socket is
// therefore listed in both seenBy and missingMarkers.
CoverageData::MarkerCoverage VrnfUtils::markerCoverage(const WorldConstraints& constraints,
                                                       const MarkerObservationSet& set,
                                                       const std::map<int, float>& tooSmall,
                                                       std::uint64_t observationSets) {
    CoverageData::MarkerCoverage coverage;
    coverage.requiredMarkers = utility::referencedMarkerIds(constraints);
    std::size_t acquired = 0;
    for (const int id : coverage.requiredMarkers) {
        const auto it = set.centers.find(id);
        if (it != set.centers.end()) {
            auto& sockets = coverage.seenBy[id];
            for (const auto& entry : it->second) sockets.push_back(entry.first);
        }
        // One view fixes only a direction, and buildWorldConstraints drops points with fewer than
        // two observations.
        if (it == set.centers.end() || it->second.size() < 2) {
            coverage.missingMarkers.push_back(id);
        } else {
            ++acquired;
        }
    }
    coverage.tooSmallPx = tooSmall;
    // With no required markers the ratio is defined as 1, which avoids dividing zero by zero.
    // Three acquired out of four give 0.75, which is still not accepted below, since acceptance
    // needs an empty missing list.
    coverage.markersAcquired =
        coverage.requiredMarkers.empty()
            ? 1.0f
            : static_cast<float>(acquired) / static_cast<float>(coverage.requiredMarkers.size());
    coverage.accepted = coverage.missingMarkers.empty();
    coverage.observationSets = static_cast<std::uint32_t>(observationSets);
    return coverage;
}

namespace {

// Converts to the float form that observation sets store. widened() goes the other way but cannot
// bring back the digits lost here.
std::vector<std::array<float, 2>> narrowed(const std::vector<cv::Point_<double>>& points) {
    std::vector<std::array<float, 2>> out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
    return out;
}

std::vector<cv::Point_<double>> widened(const std::vector<std::array<float, 2>>& points) {
    std::vector<cv::Point_<double>> out;
    out.reserve(points.size());
    for (const auto& p : points) out.emplace_back(p[0], p[1]);
    return out;
}

}  // namespace

// The three lists share one type and are placed by position, so swapping two would compile and
// silently mislabel the outline.
MarkerOutline VrnfUtils::toMarkerOutline(const vrnf::MarkerDetection& detection) {
    return {narrowed(detection.corners), narrowed(detection.outerEdge), narrowed(detection.innerEdge)};
}

// Every set adds world points of its own: a marker usable in three sets yields three points, and a
// distance between two such markers is added three times with the same length. `summary` may be
// null.
vrnf::WorldConstraints VrnfUtils::buildWorldConstraints(const WorldConstraints& constraints,
                                                        const std::deque<MarkerObservationSet>& sets,
                                                        const SensorResolver& resolve,
                                                        WorldConstraintsSummary* summary) {
    vrnf::WorldConstraints out;
    std::uint64_t usedSets = 0;
    for (const auto& set : sets) {
        // Maps a marker id to its position in out.points, for this set only, so constraints cannot
        // link points of different sets. Positions stay valid while the vector grows, where
        // pointers would not.
        std::map<int, std::uint64_t> index;
        for (const auto& [id, bySocket] : set.centers) {
            vrnf::WorldPoint point;
            for (const auto& [socket, centre] : bySocket) {
                if (auto sensor = resolve(socket)) point.observations.push_back({sensor, {centre[0], centre[1]}});
            }
            // The count is checked after resolving, so a marker with two centres but only one
            // resolvable socket is dropped here.
            if (point.observations.size() < 2) continue;
            // The index must be taken before the push: with five points stored, the new one gets
            // index 5.
            index[id] = out.points.size();
            out.points.push_back(std::move(point));
        }
        // A set that gave no point is not counted as used and has no constraints to add.
        if (index.empty()) continue;
        ++usedSets;
        for (const auto& entry : constraints.markerDistances) {
            const auto a = index.find(entry.markerA);
            const auto b = index.find(entry.markerB);
            if (a == index.end() || b == index.end()) continue;
            out.pointDistances.push_back({a->second, b->second, static_cast<double>(entry.distance)});
        }
        for (const auto& entry : constraints.socketDistances) {
            const auto point = index.find(entry.marker);
            if (point == index.end()) continue;
            // The camera of a socket distance need not have seen the marker itself; it only has to
            // resolve to a sensor.
            if (auto sensor = resolve(entry.socket)) {
                out.sensorDistances.push_back({point->second, sensor, static_cast<double>(entry.distance)});
            }
        }
        for (const auto& entry : constraints.markerSizes) {
            const auto point = index.find(entry.marker);
            const auto outlines = set.outlines.find(entry.marker);
            if (point == index.end() || outlines == set.outlines.end()) continue;
            // at() cannot throw here, because the index holds only ids taken from set.centers.
            const auto& centres = set.centers.at(entry.marker);
            for (const auto& [socket, outline] : outlines->second) {
                const auto centre = centres.find(socket);
                auto sensor = resolve(socket);
                // A size observation is added per camera and needs both an outline and a centre
                // from that same camera.
                if (!sensor || centre == centres.end()) continue;
                vrnf::MarkerSizeObservation observation;
                observation.point = point->second;
                observation.sensor = std::move(sensor);
                observation.markerType = toVrnfMarkerSpec(constraints).type;
                observation.detection.id = entry.marker;
                observation.detection.center = {centre->second[0], centre->second[1]};
                observation.detection.corners = widened(outline.corners);
                observation.detection.outerEdge = widened(outline.outerEdge);
                observation.detection.innerEdge = widened(outline.innerEdge);
                observation.markerSize = entry.size;
                out.markerSizes.push_back(std::move(observation));
            }
        }
    }
    if (summary) {
        summary->usedObservationSets = usedSets;
        summary->worldPoints = out.points.size();
        summary->pointPairDistances = out.pointDistances.size();
        summary->pointSensorDistances = out.sensorDistances.size();
        summary->markerSizeObservations = out.markerSizes.size();
    }
    return out;
}

}  // namespace tavk::node
