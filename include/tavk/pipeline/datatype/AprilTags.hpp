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
    std::int32_t id = 0;
    std::int32_t hamming = 0;
    float decisionMargin = 0.0f;
    Point2f topLeft;
    Point2f topRight;
    Point2f bottomRight;
    Point2f bottomLeft;

    TAVK_MEMBER_LIST(AprilTag, id, hamming, decisionMargin, topLeft, topRight, bottomRight, bottomLeft)
};

/// Markers found in one image (DatatypeEnum 17).
class TAVK_API AprilTags : public Buffer, public TransformableCRTP<AprilTags> {
public:
    std::vector<AprilTag> aprilTags;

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
