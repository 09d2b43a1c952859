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
    Point3f imageCoordinates;  ///< x, y in the image (pixels or normalized) and z, 0 unless the model gives one
    float confidence = -1.0f;  ///< 0 to 1; -1 when the model gives none
    std::uint32_t label = 0;   ///< which keypoint of the model this is
    std::string labelName;     ///< its name, when the model names it

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Keypoint, imageCoordinates, confidence, label, labelName)
};

/// A keypoint with its position in space (in the length unit of its list).
struct TAVK_API SpatialKeypoint {
    Point3f imageCoordinates;    ///< as Keypoint::imageCoordinates
    float confidence = -1.0f;    ///< 0 to 1; -1 when the model gives none
    std::uint32_t label = 0;     ///< which keypoint of the model this is
    std::string labelName;       ///< its name, when the model names it
    Point3f spatialCoordinates;  ///< its position from the camera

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
    std::vector<Keypoint> keypoints;  ///< the keypoints
    std::vector<KeypointEdge> edges;  ///< the skeleton

    KeypointsList() = default;
    /// Throws std::invalid_argument for a bad edge (see validateKeypointEdges).
    KeypointsList(std::vector<Keypoint> keypoints, std::vector<KeypointEdge> edges);

    /// A copy of the keypoints.
    std::vector<Keypoint> getKeypoints() const { return keypoints; }
    /// A copy of the edges.
    std::vector<KeypointEdge> getEdges() const { return edges; }
    /// x and y of every keypoint, normalization flags cleared.
    std::vector<Point2f> getPoints2f() const;
    /// The image coordinates of every keypoint, z included.
    std::vector<Point3f> getPoints3f() const;
    /// Clears the edges; one keypoint per point (confidence 0, label 0, no name).
    void setKeypoints(const std::vector<Point2f>& points);
    /// The same from points with z.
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

/// Spatial keypoints and the skeleton edges between them, in one length unit.
struct TAVK_API SpatialKeypointsList {
    std::vector<SpatialKeypoint> keypoints;    ///< the keypoints
    std::vector<KeypointEdge> edges;           ///< the skeleton
    LengthUnit unit = LengthUnit::MILLIMETER;  ///< the unit of the spatial coordinates

    SpatialKeypointsList() = default;
    /// Throws std::invalid_argument for a bad edge.
    SpatialKeypointsList(std::vector<SpatialKeypoint> keypoints, std::vector<KeypointEdge> edges, LengthUnit unit);

    /// A copy of the keypoints.
    std::vector<SpatialKeypoint> getKeypoints() const { return keypoints; }
    /// A copy of the edges.
    std::vector<KeypointEdge> getEdges() const { return edges; }
    /// x and y of every keypoint's image coordinates.
    std::vector<Point2f> getPoints2f() const;
    /// The image coordinates of every keypoint, z included.
    std::vector<Point3f> getPoints3f() const;
    /// The spatial coordinates of every keypoint.
    std::vector<Point3f> getSpatialCoordinates() const;
    /// Clears the edges; each point becomes a keypoint's image coordinates (spatial ones zero).
    /// The unit stays.
    void setKeypoints(const std::vector<Point3f>& points);
    /// Sets both, then checks the edges; on failure the list keeps its previous contents.
    void setKeypoints(std::vector<SpatialKeypoint> newKeypoints, std::vector<KeypointEdge> newEdges);
    /// Replaces the edges, then checks them; on failure the previous edges stay.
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
