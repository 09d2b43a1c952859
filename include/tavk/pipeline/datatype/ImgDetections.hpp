#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Keypoint.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/pipeline/datatype/ImgDetectionsT.hpp"
#include "tavk/pipeline/datatype/Transformable.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace tavk {

/// One detected object: label, confidence, the box in two forms (corner values and an optional
/// rotated box, normalized or in pixels) and optional keypoints. The setters keep the two box
/// forms consistent; values read from the wire or JSON stay as sent.
struct TAVK_API ImgDetection {
    std::uint32_t label = 0;  ///< class index of the object in the model's label list
    std::string labelName;    ///< class name, when the producer knows it; else empty
    float confidence = 0.0f;  ///< confidence of the detection, usually 0..1
    /// Left edge of the box's outer rectangle: a fraction of the image width (normalized) or pixels.
    float xmin = 0.0f;
    float ymin = 0.0f;  ///< top edge of the outer rectangle, normalized or pixels like `xmin`
    float xmax = 0.0f;  ///< right edge of the outer rectangle, normalized or pixels like `xmin`
    float ymax = 0.0f;  ///< bottom edge of the outer rectangle, normalized or pixels like `xmin`
    /// The box, possibly rotated; empty when only the corner values were sent.
    std::optional<RotatedRect> boundingBox;
    /// Keypoints of the object (with their edges), when the model gives them.
    std::optional<KeypointsList> keypoints;

    ImgDetection() = default;
    /// A detection of the box with the given confidence and class index; the corner values are the
    /// box's outer rectangle.
    ImgDetection(const RotatedRect& box, float confidence, std::uint32_t label);
    /// As the box form, with a class name.
    ImgDetection(const RotatedRect& box, std::string labelName, float confidence, std::uint32_t label);
    /// As the box form, with keypoints.
    ImgDetection(const RotatedRect& box, const KeypointsList& keypoints, float confidence, std::uint32_t label);
    /// As the box form, with keypoints and a class name.
    ImgDetection(const RotatedRect& box, const KeypointsList& keypoints, std::string labelName, float confidence,
                 std::uint32_t label);

    /// The stored box, else one built from the corner values; throws std::runtime_error "All bounding box
    /// values are zero, no bounding box can be built." when all four are 0.
    RotatedRect getBoundingBox() const;
    /// Stores the box; the corner values become its outer rectangle as passed.
    void setBoundingBox(const RotatedRect& box);
    /// Stores the box; the corner values are its outer rectangle in a width × height image.
    void setBoundingBox(const RotatedRect& box, std::uint32_t width, std::uint32_t height);
    /// Stores the corner values and an axis-aligned box of them (normalized when both maxima are <= 1).
    void setOuterBoundingBox(float xmin, float ymin, float xmax, float ymax);
    /// xmin, ymin, xmax, ymax: the corner values, else the stored box's outer rectangle; throws as
    /// getBoundingBox when all are 0 and there is no box.
    std::array<float, 4> getOuterBoundingBox() const;
    /// Centre x of the box (getBoundingBox), normalized or pixels as the box is.
    float getCenterX() const;
    /// Centre y of the box, normalized or pixels as the box is.
    float getCenterY() const;
    /// Width of the box, normalized or pixels as the box is.
    float getWidth() const;
    /// Height of the box, normalized or pixels as the box is.
    float getHeight() const;
    /// Rotation of the box, degrees.
    float getAngle() const;

    /// The keypoints; empty without keypoints.
    std::vector<Keypoint> getKeypoints() const;
    /// The keypoints' image positions; empty without keypoints.
    std::vector<Point2f> getKeypoints2f() const;
    /// The keypoints' positions with their z; empty without keypoints.
    std::vector<Point3f> getKeypoints3f() const;
    /// The edges between keypoints (index pairs); empty without keypoints.
    std::vector<KeypointEdge> getEdges() const;
    /// Replaces the keypoints and their edges.
    void setKeypoints(const KeypointsList& list);
    /// Replaces the keypoints; no edges.
    void setKeypoints(const std::vector<Keypoint>& points);
    /// Checks the edges first; on failure the detection keeps its keypoints.
    void setKeypoints(const std::vector<Keypoint>& points, const std::vector<KeypointEdge>& edges);
    /// Replaces the keypoints with keypoints at these positions; no edges.
    void setKeypoints(const std::vector<Point2f>& points);
    /// Replaces the keypoints with keypoints at these positions (with z); no edges.
    void setKeypoints(const std::vector<Point3f>& points);
    /// Throws std::runtime_error without keypoints, std::invalid_argument for a bad edge.
    void setEdges(const std::vector<KeypointEdge>& edges);

    /// Moves the detection from the image described by `from` into the one described by `to`.
    void transform(const ImgTransformation& from, const ImgTransformation& to);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ImgDetection, label, labelName, confidence, xmin, ymin, xmax, ymax, boundingBox, keypoints)
};

/// Detection results of one image (DatatypeEnum 9).
class TAVK_API ImgDetections : public ImgDetectionsT<ImgDetection>,
                               public TransformableCRTP<ImgDetections>,
                               public ProtoSerializable {
public:
    /// No detections, no mask, no transformation.
    ImgDetections() = default;
    ~ImgDetections() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ImgDetections; }
    std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const override;
    void deserializeProto(const std::vector<std::uint8_t>& bytes) override;
    SchemaPair serializeSchema() const override;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ImgDetections, sequenceNum, ts, tsDevice, tsSystem, detections, transformation,
                     segmentationMaskWidth, segmentationMaskHeight)

protected:
    /// Throws "Source transformation is not set, cannot transform detections." without one.
    void transformToInternal(const ImgTransformation& target) override;
};

}  // namespace tavk
