#include <stdexcept>

#include "pipeline/datatype/detection/DetectionBox.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"

namespace tavk {

using Box = detail::DetectionBoxOps<SpatialImgDetection>;

SpatialImgDetection::SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates, float confidence,
                                         std::uint32_t label)
    : label(label), confidence(confidence), spatialCoordinates(spatialCoordinates) {
    Box::setBoundingBox(*this, box);
}

SpatialImgDetection::SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates, std::string labelName,
                                         float confidence, std::uint32_t label)
    : label(label), labelName(std::move(labelName)), confidence(confidence), spatialCoordinates(spatialCoordinates) {
    Box::setBoundingBox(*this, box);
}

SpatialImgDetection::SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates,
                                         const SpatialKeypointsList& keypoints, float confidence, std::uint32_t label)
    : label(label), confidence(confidence), keypoints(keypoints), spatialCoordinates(spatialCoordinates) {
    Box::setBoundingBox(*this, box);
}

SpatialImgDetection::SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates,
                                         const SpatialKeypointsList& keypoints, std::string labelName, float confidence,
                                         std::uint32_t label)
    : label(label),
      labelName(std::move(labelName)),
      confidence(confidence),
      keypoints(keypoints),
      spatialCoordinates(spatialCoordinates) {
    Box::setBoundingBox(*this, box);
}

RotatedRect SpatialImgDetection::getBoundingBox() const {
    return Box::getBoundingBox(*this);
}
void SpatialImgDetection::setBoundingBox(const RotatedRect& box) {
    Box::setBoundingBox(*this, box);
}
void SpatialImgDetection::setBoundingBox(const RotatedRect& box, std::uint32_t width, std::uint32_t height) {
    Box::setBoundingBox(*this, box, width, height);
}
void SpatialImgDetection::setOuterBoundingBox(float x0, float y0, float x1, float y1) {
    Box::setOuterBoundingBox(*this, x0, y0, x1, y1);
}
std::array<float, 4> SpatialImgDetection::getOuterBoundingBox() const {
    return Box::getOuterBoundingBox(*this);
}
float SpatialImgDetection::getCenterX() const {
    return getBoundingBox().center.x;
}
float SpatialImgDetection::getCenterY() const {
    return getBoundingBox().center.y;
}
float SpatialImgDetection::getWidth() const {
    return getBoundingBox().size.width;
}
float SpatialImgDetection::getHeight() const {
    return getBoundingBox().size.height;
}
float SpatialImgDetection::getAngle() const {
    return getBoundingBox().angle;
}

ImgDetection SpatialImgDetection::getImgDetection() const {
    ImgDetection result(getBoundingBox(), labelName, confidence, label);
    if (!detail::allCornersZero(xmin, ymin, xmax, ymax)) {
        result.xmin = xmin;
        result.ymin = ymin;
        result.xmax = xmax;
        result.ymax = ymax;
    }
    if (keypoints) {
        std::vector<Keypoint> plain;
        plain.reserve(keypoints->keypoints.size());
        for (const auto& k : keypoints->keypoints) {
            Keypoint p;
            p.imageCoordinates = k.imageCoordinates;
            p.confidence = k.confidence;
            p.label = k.label;
            p.labelName = k.labelName;
            plain.push_back(std::move(p));
        }
        KeypointsList list;
        list.setKeypoints(std::move(plain), keypoints->edges);
        result.keypoints = std::move(list);
    }
    return result;
}

std::vector<SpatialKeypoint> SpatialImgDetection::getKeypoints() const {
    return keypoints ? keypoints->keypoints : std::vector<SpatialKeypoint>{};
}
std::vector<Point3f> SpatialImgDetection::getKeypointSpatialCoordinates() const {
    return keypoints ? keypoints->getSpatialCoordinates() : std::vector<Point3f>{};
}
std::vector<KeypointEdge> SpatialImgDetection::getEdges() const {
    return keypoints ? keypoints->edges : std::vector<KeypointEdge>{};
}
void SpatialImgDetection::setEdges(const std::vector<KeypointEdge>& edges) {
    if (!keypoints) throw std::runtime_error("No keypoints set, cannot set edges.");
    keypoints->setEdges(edges);
}
void SpatialImgDetection::setKeypoints(const SpatialKeypointsList& list) {
    keypoints = list;
}
void SpatialImgDetection::setKeypoints(const std::vector<SpatialKeypoint>& points) {
    keypoints = SpatialKeypointsList();
    keypoints->keypoints = points;
}
void SpatialImgDetection::setKeypoints(const std::vector<SpatialKeypoint>& points,
                                       const std::vector<KeypointEdge>& edges) {
    keypoints = SpatialKeypointsList(points, edges, LengthUnit::MILLIMETER);
}
void SpatialImgDetection::setKeypoints(const std::vector<Point3f>& points) {
    keypoints = SpatialKeypointsList();
    keypoints->setKeypoints(points);
}

SpatialImgDetection createSpatialDetection(const ImgDetection& detection, const Point3f& position) {
    SpatialImgDetection result(detection.getBoundingBox(), position, detection.labelName, detection.confidence,
                               detection.label);
    if (detection.keypoints) {
        std::vector<SpatialKeypoint> spatial;
        spatial.reserve(detection.keypoints->keypoints.size());
        for (const auto& k : detection.keypoints->keypoints) {
            SpatialKeypoint s;
            s.imageCoordinates = k.imageCoordinates;
            s.confidence = k.confidence;
            s.label = k.label;
            s.labelName = k.labelName;
            s.spatialCoordinates = position;
            spatial.push_back(std::move(s));
        }
        result.setKeypoints(spatial, detection.keypoints->edges);
    }
    return result;
}

}  // namespace tavk
