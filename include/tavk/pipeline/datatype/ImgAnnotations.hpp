#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/Color.hpp"
#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace tavk {

/// How the points of a PointsAnnotation are joined when drawn.
enum class PointsAnnotationType : std::uint8_t {
    UNKNOWN = 0,
    POINTS = 1,
    LINE_LOOP = 2,
    LINE_STRIP = 3,
    LINE_LIST = 4
};

struct TAVK_API CircleAnnotation {
    Point2f position;
    float diameter = 0.0f;
    float thickness = 1.0f;
    Color fillColor;
    Color outlineColor;
    TAVK_MEMBER_LIST(CircleAnnotation, position, diameter, thickness, fillColor, outlineColor)
};

struct TAVK_API PointsAnnotation {
    PointsAnnotationType type = PointsAnnotationType::POINTS;
    std::vector<Point2f> points;
    Color outlineColor;
    std::vector<Color> outlineColors;
    Color fillColor;
    float thickness = 1.0f;
    TAVK_MEMBER_LIST(PointsAnnotation, type, points, outlineColor, outlineColors, fillColor, thickness)
};

struct TAVK_API TextAnnotation {
    Point2f position;
    std::string text;
    float fontSize = 12.0f;
    Color textColor;
    Color backgroundColor;
    TAVK_MEMBER_LIST(TextAnnotation, position, text, fontSize, textColor, backgroundColor)
};

/// One group of drawing primitives.
struct TAVK_API ImgAnnotation {
    std::vector<CircleAnnotation> circles;
    std::vector<PointsAnnotation> points;
    std::vector<TextAnnotation> texts;
    TAVK_MEMBER_LIST(ImgAnnotation, circles, points, texts)
};

/// Drawing instructions for an image, in that image's coordinates; the payload stays empty.
class TAVK_API ImgAnnotations : public Buffer, public ProtoSerializable {
public:
    std::vector<ImgAnnotation> annotations;
    std::optional<ImgTransformation> transformation;

    ImgAnnotations() = default;
    ~ImgAnnotations() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ImgAnnotations; }
    std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const override;
    void deserializeProto(const std::vector<std::uint8_t>& bytes) override;
    SchemaPair serializeSchema() const override;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ImgAnnotations, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, annotations,
                     transformation)
};

}  // namespace tavk
