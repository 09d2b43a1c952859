// Moving result messages from the image they were computed in into another image: remapping
// through the two transformation chains, or, where a depth is known, projecting through the
// cameras' extrinsics.
#include <cmath>
#include <stdexcept>

#include "pipeline/datatype/detection/DetectionBox.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

namespace tavk {

namespace {

/// M × (p, 1), dehomogenized.
Point3f transformPoint3f(const ImgTransformation::Matrix4& m, const Point3f& p) {
    // The result is collected separately because all rows need the original p. With a last row of
    // 0 0 0 1, w is 1 and the division changes nothing.
    float out[4];
    for (int r = 0; r < 4; ++r) out[r] = m[r][0] * p.x + m[r][1] * p.y + m[r][2] * p.z + m[r][3];
    if (std::fabs(out[3]) < 1e-6f) throw std::runtime_error("Cannot dehomogenize point with w close to zero.");
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

/// Millimetres in one `unit`.
float millimetresPer(LengthUnit unit) {
    // The multiplier counts units per metre: a unit with 100 to the metre gives 10.
    return 1000.0f / getLengthUnitMultiplier(unit);
}

Point2f remapXY(const ImgTransformation& from, const ImgTransformation& to, float x, float y) {
    return from.remapPointTo(to, Point2f(x, y));
}

std::pair<std::uint32_t, std::uint32_t> sizeOf(const ImgTransformation& t) {
    const auto [w, h] = t.getSize();
    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace

// Works on a copy and returns it, so this list stays as it was even if a projection throws. Each
// keypoint with a positive depth is projected, the others are remapped in the image plane alone.
SpatialKeypointsList SpatialKeypointsList::transformTo(const ImgTransformation& from,
                                                       const ImgTransformation& to) const {
    SpatialKeypointsList result = *this;
    // The camera-to-camera transform is needed only for keypoints with a depth.
    std::optional<ImgTransformation::Matrix4> extrinsics;
    for (auto& k : result.keypoints) {
        Point2f point(k.imageCoordinates.x, k.imageCoordinates.y);
        const float z = k.spatialCoordinates.z;
        Point2f moved;
        // Zero, negative and NaN depths all fail this test; such a keypoint keeps its spatial
        // values.
        if (z > 0) {
            // The depth is handed over in millimetres, while the matrix below is requested in the
            // list's own unit so that the spatial coordinates stay in that unit. A z of 2 in
            // metres is passed as 2000.
            moved = from.projectPointTo(to, point, z * millimetresPer(unit));
            // Fetched at the first keypoint with a depth and reused after that, so a list without
            // depths never needs extrinsics.
            if (!extrinsics) extrinsics = from.getExtrinsicsTransformationMatrixTo(to, false, unit);
            k.spatialCoordinates = transformPoint3f(*extrinsics, k.spatialCoordinates);
        } else {
            moved = from.remapPointTo(to, point);
        }
        k.imageCoordinates.x = moved.x;
        k.imageCoordinates.y = moved.y;
    }
    return result;
}

// A plain detection has no depth, so the box and keypoints go through the image remapping only.
// The target's size is passed along for storing the box.
void ImgDetection::transform(const ImgTransformation& from, const ImgTransformation& to) {
    const auto [width, height] = sizeOf(to);
    const auto moved = from.remapRectTo(to, getBoundingBox());
    detail::DetectionBoxOps<ImgDetection>::setBoundingBox(*this, moved, width, height);
    if (keypoints) {
        for (auto& k : keypoints->keypoints) {
            const auto p = remapXY(from, to, k.imageCoordinates.x, k.imageCoordinates.y);
            k.imageCoordinates.x = p.x;
            k.imageCoordinates.y = p.y;
        }
    }
}

void SpatialImgDetection::transform(const ImgTransformation& from, const ImgTransformation& to, LengthUnit unit) {
    // Position and box are read before anything is written: the position is needed again for the
    // keypoints, after spatialCoordinates has been replaced.
    const Point3f position = spatialCoordinates;
    const auto box = getBoundingBox();
    const auto [width, height] = sizeOf(to);
    const float depth = position.z * millimetresPer(unit);
    if (depth > 0) {
        // Fetched before the first write, so the box is still unchanged if this throws.
        const auto extrinsics = from.getExtrinsicsTransformationMatrixTo(to, false, unit);
        setBoundingBox(from.projectRectTo(to, box, depth), width, height);
        spatialCoordinates = transformPoint3f(extrinsics, position);
    } else {
        setBoundingBox(from.remapRectTo(to, box), width, height);
    }
    if (!keypoints) return;

    // Keypoints without their own depth move with the object's depth (in the keypoints' unit)
    // and keep their own spatial values.
    const float k = getLengthUnitMultiplier(keypoints->unit) / getLengthUnitMultiplier(unit);
    // Scales the object's position into the keypoints' unit. With the object in metres and
    // keypoints in millimetres, k is 1000 and a z of 2 becomes 2000.
    const Point3f fallback{k * position.x, k * position.y, k * position.z};
    SpatialKeypointsList list = *keypoints;
    std::vector<std::size_t> substituted;
    // Saved before the substitution below, so the keypoints' own values can be put back by index.
    const auto recorded = list.getSpatialCoordinates();
    for (std::size_t i = 0; i < list.keypoints.size(); ++i) {
        // The negated comparison also catches NaN, which a test for z <= 0 would let through.
        if (!(list.keypoints[i].spatialCoordinates.z > 0)) {
            list.keypoints[i].spatialCoordinates = fallback;
            substituted.push_back(i);
        }
    }
    // If the object has no positive depth either, the substituted z is not positive and
    // transformTo remaps those keypoints.
    list = list.transformTo(from, to);
    // The borrowed position served only to find the image point; without this step it would look
    // like a measured keypoint position.
    for (const auto i : substituted) list.keypoints[i].spatialCoordinates = recorded[i];
    keypoints = std::move(list);
}

// Moves velocity, detection, position and region of interest together. The depth is read first
// because the region at the end needs the source-side value, after spatialCoordinates has been
// overwritten.
void Tracklet::transform(const ImgTransformation& source, const ImgTransformation& target, LengthUnit unit) {
    const float z = spatialCoordinates.z;
    if (velocity) {
        const auto r = source.getRotationMatrixTo(target);
        const Point3f v = *velocity;
        // A velocity is a difference of positions, so translation cancels out and only the
        // rotation applies.
        velocity = Point3f{r[0][0] * v.x + r[0][1] * v.y + r[0][2] * v.z, r[1][0] * v.x + r[1][1] * v.y + r[1][2] * v.z,
                           r[2][0] * v.x + r[2][1] * v.y + r[2][2] * v.z};
    }

    // The detection and position are joined into a spatial detection so that
    // SpatialImgDetection::transform does the work; the results are copied back below.
    auto spatial = createSpatialDetection(srcImgDetection, spatialCoordinates);
    // With equal units the keypoint scale factor in that transform is 1.
    if (spatial.keypoints) spatial.keypoints->unit = unit;
    spatial.transform(source, target, unit);
    srcImgDetection.label = spatial.label;
    srcImgDetection.labelName = spatial.labelName;
    srcImgDetection.confidence = spatial.confidence;
    srcImgDetection.xmin = spatial.xmin;
    srcImgDetection.ymin = spatial.ymin;
    srcImgDetection.xmax = spatial.xmax;
    srcImgDetection.ymax = spatial.ymax;
    srcImgDetection.boundingBox = spatial.boundingBox;
    if (spatial.keypoints) {
        // Tracklet keypoints are plain ones, so the spatial values are dropped; order is kept,
        // which keeps the edges' indices valid.
        std::vector<Keypoint> plain;
        for (const auto& k : spatial.keypoints->keypoints)
            plain.push_back(Keypoint{k.imageCoordinates, k.confidence, k.label, k.labelName});
        KeypointsList list;
        list.keypoints = std::move(plain);
        list.edges = spatial.keypoints->edges;
        srcImgDetection.keypoints = std::move(list);
    } else {
        srcImgDetection.keypoints.reset();
    }
    spatialCoordinates = spatial.spatialCoordinates;

    const bool normalized = roi.isNormalized();
    // The region is stored as corner and size but RotatedRect takes a centre: x 10 with width 20
    // gives centre 20.
    RotatedRect rect(Point2f(roi.x + roi.width / 2, roi.y + roi.height / 2, normalized),
                     Size2f(roi.width, roi.height, normalized), 0.0f);
    const float depth = millimetresPer(unit) * z;
    rect = depth > 0 ? source.projectRectTo(target, rect, depth) : source.remapRectTo(target, rect);
    std::array<float, 4> outer{};
    // The moved rectangle may be tilted, while the region is upright, so its enclosing rectangle
    // is used. For normalized coordinates this needs the target's pixel size.
    if (rect.isNormalized()) {
        const auto [width, height] = sizeOf(target);
        outer = detail::outerRectInImage(rect, width, height);
    } else {
        outer = rect.getOuterRect();
    }
    roi.x = outer[0];
    roi.y = outer[1];
    // The outer rectangle holds minimum and maximum corners: 10, 5, 40, 25 gives a width of 30 and
    // a height of 20.
    roi.width = outer[2] - outer[0];
    roi.height = outer[3] - outer[1];
}

void ImgDetections::transformToInternal(const ImgTransformation& target) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform detections.");
    // Copied because setTransformation replaces the member. That call comes last, once every
    // detection has been moved from the old image to the new one.
    const ImgTransformation source = *transformation;
    for (auto& detection : detections) detection.transform(source, target);
    setTransformation(target);
}

void SpatialImgDetections::transformToInternal(const ImgTransformation& target) {
    if (!transformation)
        throw std::runtime_error("Source transformation is not set, cannot transform spatial image detections.");
    const ImgTransformation source = *transformation;
    // Positions are read in the message's unit, which also stays unchanged.
    for (auto& detection : detections) detection.transform(source, target, unit);
    setTransformation(target);
}

void Tracklets::transformToInternal(const ImgTransformation& target) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform tracklets.");
    const ImgTransformation source = *transformation;
    for (auto& tracklet : tracklets) tracklet.transform(source, target, unit);
    setTransformation(target);
}

void AprilTags::transformToInternal(const ImgTransformation& target) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform AprilTags.");
    const ImgTransformation source = *transformation;
    for (auto& tag : aprilTags) {
        // Each corner is rewritten in place and keeps its role; the corners are not sorted again,
        // so after a rotation topLeft may no longer be the upper left one.
        for (auto* corner : {&tag.topLeft, &tag.topRight, &tag.bottomRight, &tag.bottomLeft})
            *corner = source.remapPointTo(target, *corner);
    }
    setTransformation(target);
}

void beta::Keypoints::transformToInternal(const ImgTransformation& target) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform keypoints.");
    const ImgTransformation source = *transformation;
    KeypointsList list = keypointsList;
    for (auto& k : list.keypoints) {
        const auto p = remapXY(source, target, k.imageCoordinates.x, k.imageCoordinates.y);
        k.imageCoordinates.x = p.x;
        k.imageCoordinates.y = p.y;
    }
    // The list is replaced only after every point has been remapped, so an exception on the way
    // leaves the message as it was.
    keypointsList = std::move(list);
    setTransformation(target);
}

void beta::Lines::transformToInternal(const ImgTransformation& target) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform lines.");
    const ImgTransformation source = *transformation;
    for (auto& line : lines) {
        // Both ends are remapped separately and the line is taken as straight between them.
        line.startPoint = source.remapPointTo(target, line.startPoint);
        line.endPoint = source.remapPointTo(target, line.endPoint);
    }
    setTransformation(target);
}

void beta::Clusters::transformToInternal(const ImgTransformation& target) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform clusters.");
    const ImgTransformation source = *transformation;
    for (auto& cluster : clusters)
        for (auto& point : cluster.points) point = source.remapPointTo(target, point);
    setTransformation(target);
}

}  // namespace tavk
