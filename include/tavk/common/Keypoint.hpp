#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tavk/common/LengthUnit.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

class ImgTransformation;

/// One keypoint of a detection.
struct TAVK_API Keypoint {
    Point3f imageCoordinates;
    float confidence = -1.0f;
    std::uint32_t label = 0;
    std::string labelName;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Keypoint, imageCoordinates, confidence, label, labelName)
};

/// A keypoint with its position in space (in the length unit of its list).
struct TAVK_API SpatialKeypoint {
    Point3f imageCoordinates;
    float confidence = -1.0f;
    std::uint32_t label = 0;
    std::string labelName;
    Point3f spatialCoordinates;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpatialKeypoint, imageCoordinates, confidence, label, labelName, spatialCoordinates)
};

/// An edge joins two keypoints of the same list by their indices.
using KeypointEdge = std::array<std::uint32_t, 2>;

/// Checks every edge: indices below `count` ("Edge index out of range.") and no self loop
/// ("Self-loop edges are not allowed."); throws std::invalid_argument.
TAVK_API void validateKeypointEdges(const std::vector<KeypointEdge>& edges, std::size_t count);

/// Keypoints and the skeleton edges between them. Lists read from the wire or JSON are not validated.
struct TAVK_API KeypointsList {
    std::vector<Keypoint> keypoints;
    std::vector<KeypointEdge> edges;

    KeypointsList() = default;
    KeypointsList(std::vector<Keypoint> keypoints, std::vector<KeypointEdge> edges);

    std::vector<Keypoint> getKeypoints() const { return keypoints; }
    std::vector<KeypointEdge> getEdges() const { return edges; }
    /// x and y of every keypoint, normalization flags cleared.
    std::vector<Point2f> getPoints2f() const;
    std::vector<Point3f> getPoints3f() const;
    /// Clears the edges; one keypoint per point (confidence 0, label 0, no name).
    void setKeypoints(const std::vector<Point2f>& points);
    void setKeypoints(const std::vector<Point3f>& points);
    /// Sets both, then checks the edges; on failure the list keeps its previous contents.
    void setKeypoints(std::vector<Keypoint> newKeypoints, std::vector<KeypointEdge> newEdges);
    /// Replaces the edges, then checks them; on failure the previous edges stay.
    void setEdges(std::vector<KeypointEdge> newEdges);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(KeypointsList, keypoints, edges)

protected:
    /// The edge check of validateKeypointEdges over the list's own keypoints and edges.
    void validateEdges() const;
};

struct TAVK_API SpatialKeypointsList {
    std::vector<SpatialKeypoint> keypoints;
    std::vector<KeypointEdge> edges;
    LengthUnit unit = LengthUnit::MILLIMETER;

    SpatialKeypointsList() = default;
    SpatialKeypointsList(std::vector<SpatialKeypoint> keypoints, std::vector<KeypointEdge> edges, LengthUnit unit);

    std::vector<SpatialKeypoint> getKeypoints() const { return keypoints; }
    std::vector<KeypointEdge> getEdges() const { return edges; }
    std::vector<Point2f> getPoints2f() const;
    std::vector<Point3f> getPoints3f() const;
    std::vector<Point3f> getSpatialCoordinates() const;
    /// Clears the edges; each point becomes a keypoint's image coordinates (spatial ones zero).
    /// The unit stays.
    void setKeypoints(const std::vector<Point3f>& points);
    void setKeypoints(std::vector<SpatialKeypoint> newKeypoints, std::vector<KeypointEdge> newEdges);
    void setEdges(std::vector<KeypointEdge> newEdges);
    /// The keypoints in `to`'s image: projected with their own depth where it is positive (their
    /// spatial coordinates moved into `to`'s camera), remapped without depth elsewhere.
    SpatialKeypointsList transformTo(const ImgTransformation& from, const ImgTransformation& to) const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpatialKeypointsList, keypoints, edges, unit)

protected:
    /// The edge check of validateKeypointEdges over the list's own keypoints and edges.
    void validateEdges() const;
};

}  // namespace tavk
