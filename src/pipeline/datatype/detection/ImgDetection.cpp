/*
 * Holds one detection's box, label and optional keypoints. The box lives in two forms, corner
 * values and a RotatedRect, and the constructors and box setters go through the Box helper so that
 * both are written together. Writing one form directly would let the getters disagree, because
 * they prefer different forms. Keypoints have to be set before edges.
 */
#include <stdexcept>

#include "pipeline/datatype/detection/DetectionBox.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"

namespace tavk {

using Box = detail::DetectionBoxOps<ImgDetection>;

ImgDetection::ImgDetection(const RotatedRect& box, float confidence, std::uint32_t label)
    : label(label), confidence(confidence) {
    // Done in the body because the helper fills the corner fields as well as boundingBox.
    Box::setBoundingBox(*this, box);
}

ImgDetection::ImgDetection(const RotatedRect& box, std::string labelName, float confidence, std::uint32_t label)
    : label(label), labelName(std::move(labelName)), confidence(confidence) {
    Box::setBoundingBox(*this, box);
}

ImgDetection::ImgDetection(const RotatedRect& box, const KeypointsList& keypoints, float confidence,
                           std::uint32_t label)
    : label(label), confidence(confidence), keypoints(keypoints) {
    Box::setBoundingBox(*this, box);
}

ImgDetection::ImgDetection(const RotatedRect& box, const KeypointsList& keypoints, std::string labelName,
                           float confidence, std::uint32_t label)
    : label(label), labelName(std::move(labelName)), confidence(confidence), keypoints(keypoints) {
    Box::setBoundingBox(*this, box);
}

// Returns the stored box if there is one, otherwise builds one from the corners. Throws if there
// is no box and all corners are zero.
RotatedRect ImgDetection::getBoundingBox() const {
    return Box::getBoundingBox(*this);
}
void ImgDetection::setBoundingBox(const RotatedRect& box) {
    Box::setBoundingBox(*this, box);
}
// Use this overload for a rotated normalized box: the image size lets the outer corners be
// measured in pixels, while the overload without it takes them from the box as given.
void ImgDetection::setBoundingBox(const RotatedRect& box, std::uint32_t width, std::uint32_t height) {
    Box::setBoundingBox(*this, box, width, height);
}
// Replaces any rotated box with an axis-aligned one, so an earlier angle is lost.
void ImgDetection::setOuterBoundingBox(float x0, float y0, float x1, float y1) {
    Box::setOuterBoundingBox(*this, x0, y0, x1, y1);
}
// Prefers the corners and falls back to the box only when all four are zero, the reverse of
// getBoundingBox.
std::array<float, 4> ImgDetection::getOuterBoundingBox() const {
    return Box::getOuterBoundingBox(*this);
}
// This and the four getters below resolve the box on each call, so they throw when getBoundingBox
// does. A record with only the corners 0.2, 0.2, 0.6, 0.4 gives centre x 0.4 and angle 0.
float ImgDetection::getCenterX() const {
    return getBoundingBox().center.x;
}
float ImgDetection::getCenterY() const {
    return getBoundingBox().center.y;
}
float ImgDetection::getWidth() const {
    return getBoundingBox().size.width;
}
float ImgDetection::getHeight() const {
    return getBoundingBox().size.height;
}
float ImgDetection::getAngle() const {
    return getBoundingBox().angle;
}

// Without keypoints the result is an empty vector, so callers can't tell an unset list from an
// empty one.
std::vector<Keypoint> ImgDetection::getKeypoints() const {
    return keypoints ? keypoints->keypoints : std::vector<Keypoint>{};
}
std::vector<Point2f> ImgDetection::getKeypoints2f() const {
    return keypoints ? keypoints->getPoints2f() : std::vector<Point2f>{};
}
std::vector<Point3f> ImgDetection::getKeypoints3f() const {
    return keypoints ? keypoints->getPoints3f() : std::vector<Point3f>{};
}
std::vector<KeypointEdge> ImgDetection::getEdges() const {
    return keypoints ? keypoints->edges : std::vector<KeypointEdge>{};
}
void ImgDetection::setKeypoints(const KeypointsList& list) {
    keypoints = list;
}
void ImgDetection::setKeypoints(const std::vector<Keypoint>& points) {
    // Starting from a new list drops the earlier points together with their edges, which would
    // refer to points that are gone.
    keypoints = KeypointsList();
    keypoints->keypoints = points;
}
void ImgDetection::setKeypoints(const std::vector<Keypoint>& points, const std::vector<KeypointEdge>& edges) {
    keypoints = KeypointsList(points, edges);
}
void ImgDetection::setKeypoints(const std::vector<Point2f>& points) {
    keypoints = KeypointsList();
    keypoints->setKeypoints(points);
}
void ImgDetection::setKeypoints(const std::vector<Point3f>& points) {
    keypoints = KeypointsList();
    keypoints->setKeypoints(points);
}
void ImgDetection::setEdges(const std::vector<KeypointEdge>& edges) {
    // Edges connect existing keypoints, so a list must be present; one that is present but empty
    // passes this check.
    if (!keypoints) throw std::runtime_error("No keypoints set, cannot set edges.");
    keypoints->setEdges(edges);
}

}  // namespace tavk
