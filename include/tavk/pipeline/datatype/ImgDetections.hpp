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
    std::uint32_t label = 0;
    std::string labelName;
    float confidence = 0.0f;
    float xmin = 0.0f;
    float ymin = 0.0f;
    float xmax = 0.0f;
    float ymax = 0.0f;
    std::optional<RotatedRect> boundingBox;
    std::optional<KeypointsList> keypoints;

    ImgDetection() = default;
    ImgDetection(const RotatedRect& box, float confidence, std::uint32_t label);
    ImgDetection(const RotatedRect& box, std::string labelName, float confidence, std::uint32_t label);
    ImgDetection(const RotatedRect& box, const KeypointsList& keypoints, float confidence, std::uint32_t label);
    ImgDetection(const RotatedRect& box, const KeypointsList& keypoints, std::string labelName, float confidence,
                 std::uint32_t label);

    /// The stored box, else one built from the corner values; throws when all four are 0.
    RotatedRect getBoundingBox() const;
    /// Stores the box; the corner values become its outer rectangle as passed.
    void setBoundingBox(const RotatedRect& box);
    /// Stores the box; the corner values are its outer rectangle in a width × height image.
    void setBoundingBox(const RotatedRect& box, std::uint32_t width, std::uint32_t height);
    void setOuterBoundingBox(float xmin, float ymin, float xmax, float ymax);
    std::array<float, 4> getOuterBoundingBox() const;
    float getCenterX() const;
    float getCenterY() const;
    float getWidth() const;
    float getHeight() const;
    float getAngle() const;

    std::vector<Keypoint> getKeypoints() const;
    std::vector<Point2f> getKeypoints2f() const;
    std::vector<Point3f> getKeypoints3f() const;
    std::vector<KeypointEdge> getEdges() const;
    void setKeypoints(const KeypointsList& list);
    void setKeypoints(const std::vector<Keypoint>& points);
    /// Checks the edges first; on failure the detection keeps its keypoints.
    void setKeypoints(const std::vector<Keypoint>& points, const std::vector<KeypointEdge>& edges);
    void setKeypoints(const std::vector<Point2f>& points);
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
