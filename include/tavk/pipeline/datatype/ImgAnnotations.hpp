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
    UNKNOWN = 0,     ///< not specified
    POINTS = 1,      ///< separate points
    LINE_LOOP = 2,   ///< a closed polyline through the points
    LINE_STRIP = 3,  ///< an open polyline through the points
    LINE_LIST = 4    ///< separate segments, the points taken in pairs
};

// The library draws nothing: these records are instructions for the viewer or recorder that
// renders the message. Points are in pixels of the image or normalized to its size, as each
// point's flag says; colours are RGBA with components in [0, 1] (all 0 by default, transparent).

/// A circle given by its centre and diameter.
struct TAVK_API CircleAnnotation {
    Point2f position;        ///< centre, pixels or normalized
    float diameter = 0.0f;   ///< diameter, in the units of `position`
    float thickness = 1.0f;  ///< outline width
    Color fillColor;         ///< colour inside the circle
    Color outlineColor;      ///< colour of the outline
    TAVK_MEMBER_LIST(CircleAnnotation, position, diameter, thickness, fillColor, outlineColor)
};

/// A sequence of points joined as `type` says.
struct TAVK_API PointsAnnotation {
    PointsAnnotationType type = PointsAnnotationType::POINTS;  ///< how the points are joined
    std::vector<Point2f> points;                               ///< the points, pixels or normalized
    Color outlineColor;                                        ///< colour of the points and lines
    std::vector<Color> outlineColors;                          ///< optional colour per point
    Color fillColor;                                           ///< colour inside a closed shape
    float thickness = 1.0f;                                    ///< line width
    TAVK_MEMBER_LIST(PointsAnnotation, type, points, outlineColor, outlineColors, fillColor, thickness)
};

/// A text label anchored at a position.
struct TAVK_API TextAnnotation {
    Point2f position;        ///< anchor of the text, pixels or normalized
    std::string text;        ///< the text
    float fontSize = 12.0f;  ///< font size, pixels
    Color textColor;         ///< colour of the text
    Color backgroundColor;   ///< colour behind the text
    TAVK_MEMBER_LIST(TextAnnotation, position, text, fontSize, textColor, backgroundColor)
};

/// One group of drawing primitives.
struct TAVK_API ImgAnnotation {
    std::vector<CircleAnnotation> circles;  ///< the circles
    std::vector<PointsAnnotation> points;   ///< the point sets and polylines
    std::vector<TextAnnotation> texts;      ///< the text labels
    TAVK_MEMBER_LIST(ImgAnnotation, circles, points, texts)
};

/// Drawing instructions for an image, in that image's coordinates; the payload stays empty.
class TAVK_API ImgAnnotations : public Buffer, public ProtoSerializable {
public:
    std::vector<ImgAnnotation> annotations;  ///< the groups of primitives
    /// The transformation of the image the coordinates refer to, when known.
    std::optional<ImgTransformation> transformation;

    /// No annotations, no transformation.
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
