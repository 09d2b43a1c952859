#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/Transformable.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// One detected marker with its four corners in image coordinates.
struct TAVK_API AprilTag {
    std::int32_t id = 0;          ///< the tag's id within its family
    std::int32_t hamming = 0;     ///< number of bits corrected to decode it
    float decisionMargin = 0.0f;  ///< decoding margin: larger is a surer detection
    Point2f topLeft;              ///< top-left corner of the tag
    Point2f topRight;             ///< top-right corner of the tag
    Point2f bottomRight;          ///< bottom-right corner of the tag
    Point2f bottomLeft;           ///< bottom-left corner of the tag

    TAVK_MEMBER_LIST(AprilTag, id, hamming, decisionMargin, topLeft, topRight, bottomRight, bottomLeft)
};

/// Markers found in one image (DatatypeEnum 17).
class TAVK_API AprilTags : public Buffer, public TransformableCRTP<AprilTags> {
public:
    std::vector<AprilTag> aprilTags;  ///< the detected tags

    /// No tags, no transformation.
    AprilTags() = default;
    ~AprilTags() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::AprilTags; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(AprilTags, sequenceNum, ts, tsDevice, tsSystem, transformation, aprilTags)

protected:
    /// Throws "Source transformation is not set, cannot transform AprilTags." without one.
    void transformToInternal(const ImgTransformation& target) override;
};

}  // namespace tavk
