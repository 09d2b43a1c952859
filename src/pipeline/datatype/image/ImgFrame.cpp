#include "tavk/pipeline/datatype/ImgFrame.hpp"

#include <cmath>
#include <ostream>
#include <stdexcept>

#include "tavk/serialization/DatatypeDecoder.hpp"
#include "tavk/serialization/Wire.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(ImgFrame)

namespace {

constexpr const char* TYPE_NAMES[] = {
    "YUV422i",       "YUV444p",       "YUV420p", "YUV422p",   "YUV400p", "RGBA8888",      "RGB161616",
    "RGB888p",       "BGR888p",       "RGB888i", "BGR888i",   "LUT2",    "LUT4",          "LUT16",
    "RAW16",         "RAW14",         "RAW12",   "RAW10",     "RAW8",    "PACK10",        "PACK12",
    "YUV444i",       "NV12",          "NV21",    "BITSTREAM", "HDR",     "RGBF16F16F16p", "BGRF16F16F16p",
    "RGBF16F16F16i", "BGRF16F16F16i", "GRAY8",   "GRAYF16",   "RAW32",   "NONE"};
constexpr int TYPE_COUNT = static_cast<int>(sizeof(TYPE_NAMES) / sizeof(TYPE_NAMES[0]));

constexpr std::int64_t NS_PER_US = 1000;

Buffer::SteadyTime currentSteadyTime() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now());
}

// A rectangle counts as normalised by its flags, else when it fits in the unit square.
bool rectIsNormalized(const Rect& r) {
    if (r.hasNormalized) return r.normalized;
    return r.x + r.width <= 1.0f && r.y + r.height <= 1.0f;
}

// The pixel rectangle `rect` (in an image of fromWidth x fromHeight) mapped with `map` and
// returned as its bounding box, renormalised to toWidth x toHeight when the input was normalised.
template <class Map>
Rect remapRect(const Rect& rect, std::uint32_t fromWidth, std::uint32_t fromHeight, std::uint32_t toWidth,
               std::uint32_t toHeight, Map&& map) {
    const bool normalized = rectIsNormalized(rect);
    const Rect pixels = rect.denormalize(static_cast<std::int32_t>(fromWidth), static_cast<std::int32_t>(fromHeight));
    const RotatedRect rotated(Point2f(pixels.x + pixels.width / 2.0f, pixels.y + pixels.height / 2.0f, false),
                              Size2f(pixels.width, pixels.height, false), 0.0f);
    const auto outer = map(rotated).getOuterRect();
    Rect result(std::round(outer[0]), std::round(outer[1]), std::round(outer[2] - outer[0]),
                std::round(outer[3] - outer[1]));
    if (normalized && !(result.x + result.width <= 1.0f && result.y + result.height <= 1.0f)) {
        const auto w = static_cast<float>(toWidth);
        const auto h = static_cast<float>(toHeight);
        result = Rect(result.x / w, result.y / h, result.width / w, result.height / h, true);
    }
    return result;
}

void requirePixels(const Point2f& p) {
    if (p.isNormalized()) throw std::runtime_error("Point must be denormalized");
}

void checkComparable(const ImgFrame& from, const ImgFrame& to) {
    if (from.getInstanceNum() != to.getInstanceNum()) return;
    if (from.getSourceWidth() != to.getSourceWidth() || from.getSourceHeight() != to.getSourceHeight() ||
        from.getSourceHFov() != to.getSourceHFov() || from.getSourceVFov() != to.getSourceVFov()) {
        throw std::runtime_error("Frames have the same instance numbers, but different source dimensions and/or FOVs.");
    }
}

Buffer::SteadyTime shiftBack(Buffer::SteadyTime time, CameraExposureOffset offset, std::int32_t exposureUs) {
    switch (offset) {
        case CameraExposureOffset::START:
            return time - std::chrono::nanoseconds(exposureUs * NS_PER_US);
        case CameraExposureOffset::MIDDLE:
            return time - std::chrono::nanoseconds((exposureUs / 2) * NS_PER_US);
        default:
            return time;
    }
}

}  // namespace

ImgFrame::ImgFrame() {
    setTimestamp(currentSteadyTime());
}

ImgFrame::ImgFrame(std::size_t size) : ImgFrame() {
    data = std::make_shared<VectorMemory>(std::vector<std::uint8_t>(size));
}

ImgFrame::ImgFrame(long fd) : ImgFrame() {
    data = std::make_shared<SharedMemory>(static_cast<std::int32_t>(fd));
}

ImgFrame::ImgFrame(long fd, std::size_t) : ImgFrame(fd) {}

ImgFrame::~ImgFrame() = default;

void ImgFrame::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    datatype = DatatypeEnum::ImgFrame;
    metadata.clear();
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, metadata);
}

float ImgFrame::typeToBpp(Type type) {
    switch (type) {
        case Type::RGB161616:
        case Type::RAW16:
        case Type::RAW14:
        case Type::RAW12:
        case Type::RAW10:
        case Type::PACK10:
        case Type::PACK12:
        case Type::RGBF16F16F16p:
        case Type::BGRF16F16F16p:
        case Type::RGBF16F16F16i:
        case Type::BGRF16F16F16i:
        case Type::GRAYF16:
            return 2.0f;
        case Type::RGB888i:
        case Type::BGR888i:
            return 3.0f;
        case Type::RAW32:
            return 4.0f;
        case Type::NONE:
            return 0.0f;
        default:
            break;
    }
    const auto value = static_cast<std::int32_t>(type);
    return value >= 0 && value < TYPE_COUNT ? 1.0f : 0.0f;
}

const char* ImgFrame::typeToString(Type type) {
    const auto value = static_cast<std::int32_t>(type);
    return value >= 0 && value < TYPE_COUNT ? TYPE_NAMES[value] : "";
}

std::ostream& operator<<(std::ostream& out, ImgFrame::Type type) {
    const char* name = ImgFrame::typeToString(type);
    return out << (*name != '\0' ? name : "UNKNOWN");
}

std::optional<ImgFrame::Type> ImgFrame::typeFromString(const std::string& name) {
    for (int i = 0; i < TYPE_COUNT; ++i)
        if (name == TYPE_NAMES[i]) return static_cast<Type>(i);
    return std::nullopt;
}

std::uint32_t ImgFrame::getStride() const {
    if (fb.stride != 0) return fb.stride;
    return static_cast<std::uint32_t>(std::lround(typeToBpp(fb.type) * static_cast<float>(fb.width)));
}

std::uint32_t ImgFrame::getPlaneStride(int planeIndex) const {
    std::int64_t stride = 0;
    if (planeIndex == 0) stride = std::int64_t{fb.p2Offset} - fb.p1Offset;
    if (planeIndex == 1) stride = std::int64_t{fb.p3Offset} - fb.p2Offset;
    if (stride <= 0) return getStride() * fb.height;
    return static_cast<std::uint32_t>(stride);
}

std::uint32_t ImgFrame::getPlaneHeight() const {
    const std::uint32_t stride = getStride();
    if (stride == 0) return 0;
    const std::int64_t difference = std::int64_t{fb.p2Offset} - fb.p1Offset;
    if (difference > 0) return static_cast<std::uint32_t>(difference / stride);
    return fb.height;
}

Buffer::SteadyTime ImgFrame::getTimestamp(CameraExposureOffset offset) const {
    return shiftBack(getTimestamp(), offset, cam.exposureTimeUs);
}

Buffer::SteadyTime ImgFrame::getTimestampDevice(CameraExposureOffset offset) const {
    return shiftBack(getTimestampDevice(), offset, cam.exposureTimeUs);
}

std::optional<Buffer::SystemTime> ImgFrame::getTimestampSystem(CameraExposureOffset offset) const {
    auto time = getTimestampSystem();
    if (!time) return time;
    const std::int64_t e = cam.exposureTimeUs;
    if (offset == CameraExposureOffset::START) *time -= SystemTicks(e * 10);
    if (offset == CameraExposureOffset::MIDDLE) *time -= SystemTicks((e / 2) * 10);
    return time;
}

ImgFrame& ImgFrame::setType(Type type) {
    fb.type = type;
    fb.bytesPP = static_cast<std::uint32_t>(typeToBpp(type));
    return *this;
}

ImgFrame& ImgFrame::setWidth(std::uint32_t value) {
    fb.width = value;
    return *this;
}

ImgFrame& ImgFrame::setHeight(std::uint32_t value) {
    fb.height = value;
    return *this;
}

ImgFrame& ImgFrame::setStride(std::uint32_t value) {
    fb.stride = value;
    return *this;
}

ImgFrame& ImgFrame::setSize(std::uint32_t width, std::uint32_t height) {
    fb.width = width;
    fb.height = height;
    return *this;
}

ImgFrame& ImgFrame::setSize(std::tuple<std::uint32_t, std::uint32_t> size) {
    return setSize(std::get<0>(size), std::get<1>(size));
}

ImgFrame& ImgFrame::setSourceSize(std::uint32_t width, std::uint32_t height) {
    sourceFb.width = width;
    sourceFb.stride = width;
    sourceFb.height = height;
    transformation = ImgTransformation(width, height);
    return *this;
}

ImgFrame& ImgFrame::setSourceSize(std::tuple<std::uint32_t, std::uint32_t> size) {
    return setSourceSize(std::get<0>(size), std::get<1>(size));
}

ImgFrame& ImgFrame::setCategory(std::uint32_t value) {
    category = value;
    return *this;
}

ImgFrame& ImgFrame::setInstanceNum(std::uint32_t value) {
    instanceNum = value;
    return *this;
}

ImgFrame& ImgFrame::setTransformation(const ImgTransformation& value) {
    transformation = value;
    return *this;
}

ImgFrame& ImgFrame::setMetadata(const ImgFrame& source) {
    setBufferMetadataFrom(&source);
    fb = source.fb;
    sourceFb = source.sourceFb;
    cam = source.cam;
    category = source.category;
    instanceNum = source.instanceNum;
    transformation = source.transformation;
    return *this;
}

ImgFrame& ImgFrame::setMetadata(const std::shared_ptr<const ImgFrame>& source) {
    if (!source) throw std::invalid_argument("Source frame is null");
    return setMetadata(*source);
}

ImgFrame& ImgFrame::copyDataFrom(const ImgFrame& source) {
    const auto bytes = source.getData();
    data = std::make_shared<VectorMemory>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return *this;
}

ImgFrame& ImgFrame::copyDataFrom(const std::shared_ptr<const ImgFrame>& source) {
    if (!source) throw std::invalid_argument("Source frame is null");
    return copyDataFrom(*source);
}

std::shared_ptr<ImgFrame> ImgFrame::clone() const {
    auto copy = std::make_shared<ImgFrame>();
    copy->setMetadata(*this);
    copy->copyDataFrom(*this);
    return copy;
}

bool ImgFrame::validateTransformations() const {
    return transformation.isValid() &&
           transformation.getSize() == std::make_pair<std::uint64_t, std::uint64_t>(fb.width, fb.height) &&
           transformation.getSourceSize() ==
               std::make_pair<std::uint64_t, std::uint64_t>(sourceFb.width, sourceFb.height);
}

Point2f ImgFrame::remapPointFromSource(const Point2f& point) const {
    requirePixels(point);
    if (!validateTransformations()) throw std::runtime_error("ImgTransformation is not valid");
    return transformation.transformPoint(point);
}

Point2f ImgFrame::remapPointToSource(const Point2f& point) const {
    requirePixels(point);
    if (!validateTransformations()) throw std::runtime_error("ImgTransformation is not valid");
    return transformation.invTransformPoint(point);
}

Rect ImgFrame::remapRectFromSource(const Rect& rect) const {
    return remapRect(rect, sourceFb.width, sourceFb.height, fb.width, fb.height,
                     [this](const RotatedRect& r) { return transformation.transformRect(r); });
}

Rect ImgFrame::remapRectToSource(const Rect& rect) const {
    return remapRect(rect, fb.width, fb.height, sourceFb.width, sourceFb.height,
                     [this](const RotatedRect& r) { return transformation.invTransformRect(r); });
}

Point2f ImgFrame::remapPointBetweenFrames(const Point2f& point, const ImgFrame& from, const ImgFrame& to) {
    checkComparable(from, to);
    return from.transformation.remapPointTo(to.transformation, point);
}

Rect ImgFrame::remapRectBetweenFrames(const Rect& rect, const ImgFrame& from, const ImgFrame& to) {
    checkComparable(from, to);
    return remapRect(rect, from.fb.width, from.fb.height, to.fb.width, to.fb.height,
                     [&](const RotatedRect& r) { return from.transformation.remapRectTo(to.transformation, r); });
}

}  // namespace tavk
