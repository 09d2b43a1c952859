#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Keypoint.hpp"
#include "tavk/common/LengthUnit.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgDetectionsT.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorConfig.hpp"
#include "tavk/pipeline/datatype/Transformable.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace tavk {

/// A detection with the object's position in space (in the unit of the message holding it) and
/// the region that measured it. The box operations are those of ImgDetection.
struct TAVK_API SpatialImgDetection {
    std::uint32_t label = 0;                        ///< Class index.
    std::string labelName;                          ///< Class name; "" when the producer has none.
    float confidence = 0.0f;                        ///< Detection confidence, 0..1.
    float xmin = 0.0f;                              ///< Left edge of the outer box (normalised or pixels).
    float ymin = 0.0f;                              ///< Top edge of the outer box.
    float xmax = 0.0f;                              ///< Right edge of the outer box.
    float ymax = 0.0f;                              ///< Bottom edge of the outer box.
    std::optional<RotatedRect> boundingBox;         ///< The (possibly rotated) box, when set.
    std::optional<SpatialKeypointsList> keypoints;  ///< Keypoints with 3-D positions, when the model gives them.
    Point3f spatialCoordinates;                     ///< Position of the object, in the message's length unit.
    SpatialLocationCalculatorConfigData boundingBoxMapping;  ///< The depth region and settings that measured it.

    SpatialImgDetection() = default;
    /// A detection of `box` (stored, corners its outer rectangle) at `spatialCoordinates`.
    SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates, float confidence, std::uint32_t label);
    /// As above, with a class name.
    SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates, std::string labelName, float confidence,
                        std::uint32_t label);
    /// As above, with keypoints and no class name.
    SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates, const SpatialKeypointsList& keypoints,
                        float confidence, std::uint32_t label);
    /// As above, with keypoints and a class name.
    SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates, const SpatialKeypointsList& keypoints,
                        std::string labelName, float confidence, std::uint32_t label);

    /// The stored box, else one built from the corner values. Throws std::runtime_error "All
    /// bounding box values are zero, no bounding box can be built." when all four are 0.
    RotatedRect getBoundingBox() const;
    /// Stores the box; the corner values become its outer rectangle as passed.
    void setBoundingBox(const RotatedRect& box);
    /// Stores the box; the corner values are its outer rectangle in a width × height image.
    void setBoundingBox(const RotatedRect& box, std::uint32_t width, std::uint32_t height);
    /// Stores the corner values and an upright box built from them.
    void setOuterBoundingBox(float xmin, float ymin, float xmax, float ymax);
    /// The corner values (xmin, ymin, xmax, ymax), else the stored box's outer rectangle; throws
    /// as getBoundingBox when neither is set.
    std::array<float, 4> getOuterBoundingBox() const;
    /// x of the box centre; throws as getBoundingBox.
    float getCenterX() const;
    /// y of the box centre; throws as getBoundingBox.
    float getCenterY() const;
    /// Width of the box; throws as getBoundingBox.
    float getWidth() const;
    /// Height of the box; throws as getBoundingBox.
    float getHeight() const;
    /// Rotation of the box in degrees; throws as getBoundingBox.
    float getAngle() const;

    /// The plain detection: box, name, confidence, label and keypoints without their 3-D part.
    ImgDetection getImgDetection() const;
    /// A copy of the keypoints; empty when there are none.
    std::vector<SpatialKeypoint> getKeypoints() const;
    /// The keypoints' 3-D positions; empty when there are none.
    std::vector<Point3f> getKeypointSpatialCoordinates() const;
    /// The keypoint edges; empty when there are no keypoints.
    std::vector<KeypointEdge> getEdges() const;
    /// Replaces the keypoint edges (checked; on failure the previous edges stay). Throws
    /// std::runtime_error "No keypoints set, cannot set edges." without keypoints.
    void setEdges(const std::vector<KeypointEdge>& edges);
    /// Replaces the keypoint list as given.
    void setKeypoints(const SpatialKeypointsList& list);
    /// Stored with no edges, unit MILLIMETER.
    void setKeypoints(const std::vector<SpatialKeypoint>& points);
    /// Checks the edges first; unit MILLIMETER; on failure the keypoints stay as they were.
    void setKeypoints(const std::vector<SpatialKeypoint>& points, const std::vector<KeypointEdge>& edges);
    /// The points become image coordinates; unit MILLIMETER.
    void setKeypoints(const std::vector<Point3f>& points);
    /// Sets the object's position, in the message's length unit.
    void setSpatialCoordinate(const Point3f& point) { spatialCoordinates = point; }

    /// Moves the detection into `to`'s image; `unit` is the unit of spatialCoordinates. With a
    /// positive depth the box is projected and the position moved into `to`'s camera, otherwise
    /// the box is remapped and the position kept.
    void transform(const ImgTransformation& from, const ImgTransformation& to, LengthUnit unit);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpatialImgDetection, label, labelName, confidence, xmin, ymin, xmax, ymax, boundingBox, keypoints,
                     spatialCoordinates, boundingBoxMapping)
};

/// A spatial detection built from a 2-D one at `position`; every keypoint gets that position.
TAVK_API SpatialImgDetection createSpatialDetection(const ImgDetection& detection, const Point3f& position);

/// Detections with 3-D positions (DatatypeEnum 10).
class TAVK_API SpatialImgDetections : public ImgDetectionsT<SpatialImgDetection>,
                             public TransformableCRTP<SpatialImgDetections>,
                             public ProtoSerializable {
public:
    LengthUnit unit = LengthUnit::MILLIMETER;  ///< Unit of every spatial coordinate in the message.

    SpatialImgDetections() = default;
    ~SpatialImgDetections() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::SpatialImgDetections; }
    std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const override;
    void deserializeProto(const std::vector<std::uint8_t>& bytes) override;
    SchemaPair serializeSchema() const override;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpatialImgDetections, sequenceNum, ts, tsDevice, tsSystem, detections, transformation,
                     segmentationMaskWidth, segmentationMaskHeight, unit)

protected:
    void transformToInternal(const ImgTransformation& target) override;
};

}  // namespace tavk
