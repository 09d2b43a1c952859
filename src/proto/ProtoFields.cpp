/*
 * Converts the small value types that messages share to and from their protobuf forms, one pair of
 * functions per type, so that larger conversions can be put together from smaller ones: a keypoint
 * list uses the point helpers, a rotated rectangle the point and size helpers. Writers fill a
 * protobuf object that the caller owns; readers return a new value, except for the camera
 * settings, which are filled in place. Optional values travel as field presence, and enums as
 * their plain numbers. Text passes through protoText on the way out and is copied unchanged on the
 * way in. The sole shared state is the flag that limits the invalid-text warning to one per
 * process.
 */
#include "proto/ProtoFields.hpp"

#include <atomic>

#include "tavk/utility/Logging.hpp"
#include "utility/text/Utf8.hpp"

namespace tavk::utility {

namespace {
constexpr std::int64_t NS_PER_S = 1'000'000'000;

// Writes the flag only when the value carries one, so an unset flag stays absent in the protobuf
// form and the reader can tell "not stated" from "stated as false". Works for both Point2f and
// Size2f, whose members have the same names.
template <class P>
void normalizedToProto(P* out, const auto& value) {
    if (value.hasNormalized) out->set_normalized(value.normalized);
}
}  // namespace

void timestampToProto(proto::common::Timestamp* out, const Timestamp& value) {
    out->set_sec(value.sec);
    out->set_nsec(value.nsec);
}

// The sum is done in unsigned arithmetic, where overflow is defined, and converted back at the
// end. Negative inputs still come out right: sec = -1, nsec = 0 gives -1000000000. An nsec of a
// second or more simply carries over: sec = 1, nsec = 1500000000 gives 2500000000.
std::int64_t protoNanoseconds(const proto::common::Timestamp& value) {
    // Recorded files come from outside: wrap like two's complement rather than overflow.
    const auto sec = static_cast<std::uint64_t>(value.sec());
    const auto nsec = static_cast<std::uint64_t>(value.nsec());
    return static_cast<std::int64_t>(sec * static_cast<std::uint64_t>(NS_PER_S) + nsec);
}

// Quotient and remainder take the sign of the input, so both parts of a negative time are zero or
// negative: -1500000000 becomes sec = -1, nsec = -500000000. Multiplying and adding them again
// gives back the same count.
Timestamp timestampFromNanoseconds(std::int64_t nanoseconds) {
    return Timestamp{nanoseconds / NS_PER_S, nanoseconds % NS_PER_S};
}

// Keeps the two parts as they are, without normalising: sec = 1, nsec = 1500000000 stays that way
// here, while a trip through protoNanoseconds and timestampFromNanoseconds would turn it into sec
// = 2, nsec = 500000000.
Timestamp timestampFromProto(const proto::common::Timestamp& value) {
    return Timestamp{value.sec(), value.nsec()};
}

void point2fToProto(proto::common::Point2f* out, const Point2f& value) {
    out->set_x(value.x);
    out->set_y(value.y);
    normalizedToProto(out, value);
}

Point2f point2fFromProto(const proto::common::Point2f& value) {
    Point2f point(value.x(), value.y());
    point.hasNormalized = value.has_normalized();
    // Tied to presence, so a point without a stated flag always ends up with normalized = false.
    point.normalized = value.has_normalized() && value.normalized();
    return point;
}

void size2fToProto(proto::common::Size2f* out, const Size2f& value) {
    out->set_width(value.width);
    out->set_height(value.height);
    normalizedToProto(out, value);
}

Size2f size2fFromProto(const proto::common::Size2f& value) {
    Size2f size(value.width(), value.height());
    size.hasNormalized = value.has_normalized();
    size.normalized = value.has_normalized() && value.normalized();
    return size;
}

void rotatedRectToProto(proto::common::RotatedRect* out, const RotatedRect& value) {
    // The rectangle has no flag of its own in the protobuf form; normalization travels inside the
    // centre and the size, each with its own presence.
    point2fToProto(out->mutable_center(), value.center);
    size2fToProto(out->mutable_size(), value.size);
    out->set_angle(value.angle);
}

RotatedRect rotatedRectFromProto(const proto::common::RotatedRect& value) {
    // An absent centre or size reads as protobuf's default instance, that is zeros with no
    // normalized flag, so it takes part in the constructor's mixed-normalization check like a sent
    // one.
    return RotatedRect(point2fFromProto(value.center()), size2fFromProto(value.size()), value.angle());
}

void colorToProto(proto::common::Color* out, const Color& value) {
    out->set_r(value.r);
    out->set_g(value.g);
    out->set_b(value.b);
    out->set_a(value.a);
}

Color colorFromProto(const proto::common::Color& value) {
    return Color(value.r(), value.g(), value.b(), value.a());
}

void point3fToProto(proto::common::Point3f* out, const Point3f& value) {
    out->set_x(value.x);
    out->set_y(value.y);
    out->set_z(value.z);
}

Point3f point3fFromProto(const proto::common::Point3f& value) {
    Point3f point;
    point.x = value.x();
    point.y = value.y();
    point.z = value.z();
    return point;
}

void cameraSettingsToProto(proto::common::CameraSettings* out, const ImgFrame::CameraSettings& value) {
    out->set_exposuretimeus(value.exposureTimeUs);
    out->set_sensitivityiso(value.sensitivityIso);
    out->set_lensposition(value.lensPosition);
    out->set_wbcolortemp(value.wbColorTemp);
    out->set_lenspositionraw(value.lensPositionRaw);
    // Cast by number, here and in the reader, so the two enums must keep equal values for equal
    // meanings; renumbering one side alone would silently change the mode.
    out->set_fsync(static_cast<proto::common::CameraFsync>(value.fsync));
    out->set_sensormode(value.sensorMode);
    out->set_fps(value.fps);
    // Left absent when unknown, so that a missing reading is not mistaken for 0 degrees.
    if (value.sensorTemperatureC) out->set_sensortemperaturec(*value.sensorTemperatureC);
}

void cameraSettingsFromProto(ImgFrame::CameraSettings& out, const proto::common::CameraSettings& in) {
    out.exposureTimeUs = in.exposuretimeus();
    out.sensitivityIso = in.sensitivityiso();
    out.lensPosition = in.lensposition();
    out.wbColorTemp = in.wbcolortemp();
    out.lensPositionRaw = in.lenspositionraw();
    out.fsync = static_cast<ImgFrame::Fsync>(in.fsync());
    out.sensorMode = in.sensormode();
    out.fps = in.fps();
    // `out` may hold settings from an earlier message, so an absent temperature has to clear the
    // old one rather than leave it standing.
    if (in.has_sensortemperaturec())
        out.sensorTemperatureC = in.sensortemperaturec();
    else
        out.sensorTemperatureC.reset();
}

namespace {
// A template because both list messages have their own add_edges. Element 0 of an edge is the
// source and element 1 the destination; edgesFromProto relies on the same order.
template <class P>
void edgesToProto(P* out, const std::vector<KeypointEdge>& edges) {
    for (const auto& edge : edges) {
        auto* e = out->add_edges();
        e->set_src(edge[0]);
        e->set_dst(edge[1]);
    }
}
}  // namespace

// Entries are appended in list order, and edges are stored separately from the keypoints. Nothing
// is cleared first, so entries already in `out` would remain in front.
void keypointsListToProto(proto::common::KeypointsList* out, const KeypointsList& value) {
    for (const auto& keypoint : value.keypoints) {
        auto* k = out->add_keypoints();
        point3fToProto(k->mutable_imagecoordinates(), keypoint.imageCoordinates);
        k->set_confidence(keypoint.confidence);
        k->set_label(keypoint.label);
        k->set_labelname(protoText(keypoint.labelName));
    }
    edgesToProto(out, value.edges);
}

void spatialKeypointsListToProto(proto::common::SpatialKeypointsList* out, const SpatialKeypointsList& value) {
    for (const auto& keypoint : value.keypoints) {
        auto* k = out->add_keypoints();
        point3fToProto(k->mutable_imagecoordinates(), keypoint.imageCoordinates);
        k->set_confidence(keypoint.confidence);
        k->set_label(keypoint.label);
        k->set_labelname(protoText(keypoint.labelName));
        point3fToProto(k->mutable_spatialcoordinates(), keypoint.spatialCoordinates);
    }
    edgesToProto(out, value.edges);
    // The unit is stored as the enum's number and cast straight back in
    // spatialKeypointsListFromProto, so the numbering of both enums must agree.
    out->set_unit(static_cast<proto::common::LengthUnit>(value.unit));
}

std::vector<KeypointEdge> edgesFromProto(const google::protobuf::RepeatedPtrField<proto::common::Edge>& edges) {
    std::vector<KeypointEdge> result;
    result.reserve(static_cast<std::size_t>(edges.size()));
    for (const auto& edge : edges) result.push_back({edge.src(), edge.dst()});
    return result;
}

KeypointsList deserializeKeypointsList(const proto::common::KeypointsList& in) {
    std::vector<Keypoint> keypoints;
    keypoints.reserve(static_cast<std::size_t>(in.keypoints_size()));
    for (const auto& k : in.keypoints()) {
        Keypoint keypoint;
        keypoint.imageCoordinates = point3fFromProto(k.imagecoordinates());
        keypoint.confidence = k.confidence();
        keypoint.label = k.label();
        keypoint.labelName = k.labelname();
        keypoints.push_back(std::move(keypoint));
    }
    // Keypoints and edges go to the constructor together because the edge check happens there;
    // filling a finished list's fields instead would bypass it.
    return KeypointsList(std::move(keypoints), edgesFromProto(in.edges()));
}

SpatialKeypointsList spatialKeypointsListFromProto(const proto::common::SpatialKeypointsList& in) {
    std::vector<SpatialKeypoint> keypoints;
    keypoints.reserve(static_cast<std::size_t>(in.keypoints_size()));
    for (const auto& k : in.keypoints()) {
        SpatialKeypoint keypoint;
        keypoint.imageCoordinates = point3fFromProto(k.imagecoordinates());
        keypoint.confidence = k.confidence();
        keypoint.label = k.label();
        keypoint.labelName = k.labelname();
        keypoint.spatialCoordinates = point3fFromProto(k.spatialcoordinates());
        keypoints.push_back(std::move(keypoint));
    }
    return SpatialKeypointsList(std::move(keypoints), edgesFromProto(in.edges()), static_cast<LengthUnit>(in.unit()));
}

namespace {

// Shared by all threads and never reset, so it covers the whole process rather than one message or
// one field.
std::atomic<bool> invalidTextLogged{false};

}  // namespace

std::string protoText(const std::string& text) {
    // Valid text, the empty string included, is returned as it is and costs only the check.
    if (isValidUtf8(text)) return text;
    static constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string repaired;
    // Each replaced byte becomes three, growing the text by two, so the extra 8 bytes cover four
    // replacements before the string has to reallocate.
    repaired.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const auto length = utf8SequenceLength(text, i);
        // A length of 0 marks a byte that starts no valid sequence. Just that byte is replaced and
        // skipped, so decoding resumes at the very next one and the loop always advances: the
        // bytes 61 FF 62 become 61 EF BF BD 62.
        if (length == 0) {
            repaired += REPLACEMENT;
            ++i;
        } else {
            repaired.append(text, i, length);
            i += length;
        }
    }
    // exchange sets the flag and returns its old value in one step, so of several threads arriving
    // together exactly one logs.
    if (!invalidTextLogged.exchange(true))
        logger::warn(
            "A text of a message is not valid UTF-8; its invalid bytes are replaced by U+FFFD in the protobuf form");
    return repaired;
}

}  // namespace tavk::utility
