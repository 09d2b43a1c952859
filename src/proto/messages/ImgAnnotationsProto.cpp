#include "ImageAnnotations.pb.h"
#include "proto/ImgTransformationProto.hpp"
#include "proto/ProtoFields.hpp"
#include "proto/ProtoSerializableImpl.hpp"
#include "tavk/pipeline/datatype/ImgAnnotations.hpp"

namespace tavk::utility {

namespace {
namespace ia = proto::image_annotations;

void annotationToProto(ia::ImageAnnotation* out, const ImgAnnotation& annotation) {
    for (const auto& circle : annotation.circles) {
        auto* c = out->add_circles();
        point2fToProto(c->mutable_position(), circle.position);
        c->set_diameter(circle.diameter);
        c->set_thickness(circle.thickness);
        colorToProto(c->mutable_fillcolor(), circle.fillColor);
        colorToProto(c->mutable_outlinecolor(), circle.outlineColor);
    }
    for (const auto& points : annotation.points) {
        auto* p = out->add_points();
        p->set_type(static_cast<ia::PointsAnnotationType>(points.type));
        for (const auto& point : points.points) point2fToProto(p->add_points(), point);
        colorToProto(p->mutable_outlinecolor(), points.outlineColor);
        for (const auto& color : points.outlineColors) colorToProto(p->add_outlinecolors(), color);
        colorToProto(p->mutable_fillcolor(), points.fillColor);
        p->set_thickness(points.thickness);
    }
    for (const auto& text : annotation.texts) {
        auto* t = out->add_texts();
        point2fToProto(t->mutable_position(), text.position);
        t->set_text(protoText(text.text));
        t->set_fontsize(text.fontSize);
        colorToProto(t->mutable_textcolor(), text.textColor);
        colorToProto(t->mutable_backgroundcolor(), text.backgroundColor);
    }
}

ImgAnnotation annotationFromProto(const ia::ImageAnnotation& in) {
    ImgAnnotation annotation;
    for (const auto& c : in.circles()) {
        CircleAnnotation circle;
        circle.position = point2fFromProto(c.position());
        circle.diameter = c.diameter();
        circle.thickness = c.thickness();
        circle.fillColor = colorFromProto(c.fillcolor());
        circle.outlineColor = colorFromProto(c.outlinecolor());
        annotation.circles.push_back(circle);
    }
    for (const auto& p : in.points()) {
        PointsAnnotation points;
        points.type = static_cast<PointsAnnotationType>(p.type());
        for (const auto& point : p.points()) points.points.push_back(point2fFromProto(point));
        points.outlineColor = colorFromProto(p.outlinecolor());
        for (const auto& color : p.outlinecolors()) points.outlineColors.push_back(colorFromProto(color));
        points.fillColor = colorFromProto(p.fillcolor());
        points.thickness = p.thickness();
        annotation.points.push_back(std::move(points));
    }
    for (const auto& t : in.texts()) {
        TextAnnotation text;
        text.position = point2fFromProto(t.position());
        text.text = t.text();
        text.fontSize = t.fontsize();
        text.textColor = colorFromProto(t.textcolor());
        text.backgroundColor = colorFromProto(t.backgroundcolor());
        annotation.texts.push_back(std::move(text));
    }
    return annotation;
}
}  // namespace

template <>
std::unique_ptr<google::protobuf::Message> getProtoMessage<ImgAnnotations>(const ImgAnnotations* message, bool) {
    auto proto = std::make_unique<ia::ImageAnnotations>();
    bufferToProto(proto.get(), *message);
    for (const auto& annotation : message->annotations) annotationToProto(proto->add_annotations(), annotation);
    if (message->transformation) serializeImgTransformation(proto->mutable_transformation(), *message->transformation);
    return proto;
}

template <>
void setProtoMessage<ImgAnnotations>(ImgAnnotations& message, const google::protobuf::Message* proto, bool) {
    const auto& in = detail::protoCast<ia::ImageAnnotations>(proto, "ImgAnnotations");
    bufferFromProto(message, in);
    message.annotations.clear();
    message.annotations.reserve(static_cast<std::size_t>(in.annotations_size()));
    for (const auto& annotation : in.annotations()) message.annotations.push_back(annotationFromProto(annotation));
    if (in.has_transformation())
        message.transformation = deserializeImgTransformation(in.transformation());
    else
        message.transformation.reset();
}

}  // namespace tavk::utility

TAVK_DEFINE_PROTO_SERIALIZABLE(ImgAnnotations, proto::image_annotations::ImageAnnotations, false)
