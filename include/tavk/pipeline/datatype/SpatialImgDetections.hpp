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
    std::uint32_t label = 0;
    std::string labelName;
    float confidence = 0.0f;
    float xmin = 0.0f;
    float ymin = 0.0f;
    float xmax = 0.0f;
    float ymax = 0.0f;
    std::optional<RotatedRect> boundingBox;
    std::optional<SpatialKeypointsList> keypoints;
    Point3f spatialCoordinates;
    SpatialLocationCalculatorConfigData boundingBoxMapping;

    SpatialImgDetection() = default;
    SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates, float confidence, std::uint32_t label);
    SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates, std::string labelName, float confidence,
                        std::uint32_t label);
    SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates, const SpatialKeypointsList& keypoints,
                        float confidence, std::uint32_t label);
    SpatialImgDetection(const RotatedRect& box, Point3f spatialCoordinates, const SpatialKeypointsList& keypoints,
                        std::string labelName, float confidence, std::uint32_t label);

    RotatedRect getBoundingBox() const;
    void setBoundingBox(const RotatedRect& box);
    void setBoundingBox(const RotatedRect& box, std::uint32_t width, std::uint32_t height);
    void setOuterBoundingBox(float xmin, float ymin, float xmax, float ymax);
    std::array<float, 4> getOuterBoundingBox() const;
    float getCenterX() const;
    float getCenterY() const;
    float getWidth() const;
    float getHeight() const;
    float getAngle() const;

    /// The plain detection: box, name, confidence, label and keypoints without their 3-D part.
    ImgDetection getImgDetection() const;
    std::vector<SpatialKeypoint> getKeypoints() const;
    std::vector<Point3f> getKeypointSpatialCoordinates() const;
    std::vector<KeypointEdge> getEdges() const;
    void setEdges(const std::vector<KeypointEdge>& edges);
    void setKeypoints(const SpatialKeypointsList& list);
    /// Stored with no edges, unit MILLIMETER.
    void setKeypoints(const std::vector<SpatialKeypoint>& points);
    /// Checks the edges first; unit MILLIMETER; on failure the keypoints stay as they were.
    void setKeypoints(const std::vector<SpatialKeypoint>& points, const std::vector<KeypointEdge>& edges);
    /// The points become image coordinates; unit MILLIMETER.
    void setKeypoints(const std::vector<Point3f>& points);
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
    LengthUnit unit = LengthUnit::MILLIMETER;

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
