/*
 * Builds and edits two kinds of keypoint list while keeping one rule: an edge joins two different
 * keypoints that exist in the same list. Constructors store the data first and then check it;
 * setters given edges check them first and store them only if that succeeds. Setters that take
 * bare points drop the edges instead. The templates in the unnamed namespace hold the conversions
 * both classes share.
 */
#include "tavk/common/Keypoint.hpp"

#include <stdexcept>

namespace tavk {

// Throws on the first bad edge. With count 3, {0, 2} passes, {1, 3} is out of range and {1, 1} is
// a self-loop. Repeated or reversed edges are accepted, and an empty edge list passes for any
// count.
void validateKeypointEdges(const std::vector<KeypointEdge>& edges, std::size_t count) {
    for (const auto& edge : edges) {
        if (edge[0] >= count || edge[1] >= count) throw std::invalid_argument("Edge index out of range.");
        if (edge[0] == edge[1]) throw std::invalid_argument("Self-loop edges are not allowed.");
    }
}

KeypointsList::KeypointsList(std::vector<Keypoint> keypoints, std::vector<KeypointEdge> edges)
    : keypoints(std::move(keypoints)), edges(std::move(edges)) {
    // The parameters hide the members and have been moved from by now, so the check runs in a
    // method, where the names mean the stored lists.
    validateEdges();
}

void KeypointsList::validateEdges() const {
    validateKeypointEdges(edges, keypoints.size());
}

SpatialKeypointsList::SpatialKeypointsList(std::vector<SpatialKeypoint> keypoints, std::vector<KeypointEdge> edges,
                                           LengthUnit unit)
    : keypoints(std::move(keypoints)), edges(std::move(edges)), unit(unit) {
    validateEdges();
}

void SpatialKeypointsList::validateEdges() const {
    validateKeypointEdges(edges, keypoints.size());
}

namespace {

template <class K>
std::vector<Point2f> points2f(const std::vector<K>& keypoints) {
    std::vector<Point2f> points;
    points.reserve(keypoints.size());
    for (const auto& k : keypoints) points.emplace_back(k.imageCoordinates.x, k.imageCoordinates.y);
    return points;
}

template <class K>
std::vector<Point3f> points3f(const std::vector<K>& keypoints) {
    std::vector<Point3f> points;
    points.reserve(keypoints.size());
    for (const auto& k : keypoints) points.push_back(k.imageCoordinates);
    return points;
}

template <class K>
std::vector<K> keypointsAt(const std::vector<Point3f>& points) {
    // K's other fields keep their defaults; for SpatialKeypoint that includes spatialCoordinates,
    // as the points fill only imageCoordinates.
    std::vector<K> keypoints(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        keypoints[i].imageCoordinates = points[i];
        keypoints[i].confidence = 0.0f;
    }
    return keypoints;
}

std::vector<Point3f> lift(const std::vector<Point2f>& points) {
    std::vector<Point3f> lifted;
    lifted.reserve(points.size());
    for (const auto& p : points) lifted.push_back(Point3f{p.x, p.y, 0.0f});
    return lifted;
}

}  // namespace

std::vector<Point2f> KeypointsList::getPoints2f() const {
    return points2f(keypoints);
}
std::vector<Point3f> KeypointsList::getPoints3f() const {
    return points3f(keypoints);
}
void KeypointsList::setKeypoints(const std::vector<Point2f>& points) {
    setKeypoints(lift(points));
}
void KeypointsList::setKeypoints(const std::vector<Point3f>& points) {
    // Old indices could point past the end of a shorter new list, so the edges go.
    edges.clear();
    keypoints = keypointsAt<Keypoint>(points);
}
void KeypointsList::setKeypoints(std::vector<Keypoint> newKeypoints, std::vector<KeypointEdge> newEdges) {
    // Checked against the new keypoints, not the stored ones, and before either move, so a
    // rejected edge leaves the list as it was.
    validateKeypointEdges(newEdges, newKeypoints.size());
    keypoints = std::move(newKeypoints);
    edges = std::move(newEdges);
}
void KeypointsList::setEdges(std::vector<KeypointEdge> newEdges) {
    validateKeypointEdges(newEdges, keypoints.size());
    edges = std::move(newEdges);
}

std::vector<Point2f> SpatialKeypointsList::getPoints2f() const {
    return points2f(keypoints);
}
std::vector<Point3f> SpatialKeypointsList::getPoints3f() const {
    return points3f(keypoints);
}
std::vector<Point3f> SpatialKeypointsList::getSpatialCoordinates() const {
    std::vector<Point3f> points;
    points.reserve(keypoints.size());
    for (const auto& k : keypoints) points.push_back(k.spatialCoordinates);
    return points;
}
void SpatialKeypointsList::setKeypoints(const std::vector<Point3f>& points) {
    edges.clear();
    keypoints = keypointsAt<SpatialKeypoint>(points);
}
void SpatialKeypointsList::setKeypoints(std::vector<SpatialKeypoint> newKeypoints, std::vector<KeypointEdge> newEdges) {
    validateKeypointEdges(newEdges, newKeypoints.size());
    keypoints = std::move(newKeypoints);
    edges = std::move(newEdges);
}
void SpatialKeypointsList::setEdges(std::vector<KeypointEdge> newEdges) {
    // Only the edges change, so the stored keypoints set the limit.
    validateKeypointEdges(newEdges, keypoints.size());
    edges = std::move(newEdges);
}

}  // namespace tavk
