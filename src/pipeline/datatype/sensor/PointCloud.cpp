/*
 * Implements a point cloud message that keeps its points as packed bytes, and the chainable
 * setters of its configuration message. The color flag decides how the bytes are read, 12 per
 * point without color and 16 with it, so flag and payload have to change together, as they do in
 * setPoints and setPointsRGB. Width, height and bounding box are separate fields that those two do
 * not assign. Callers set the size themselves and run updateBoundingBox once the points are in
 * place.
 */
#include <cstring>
#include <stdexcept>

#include <spdlog/spdlog.h>
#include "serialization/MessageForms.hpp"
#include "tavk/pipeline/datatype/PointCloudConfig.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(PointCloudConfig)
TAVK_REGISTER_DATATYPE_DECODER(PointCloudData)

// ---- PointCloudConfig ----

PointCloudConfig::~PointCloudConfig() = default;

PointCloudConfig& PointCloudConfig::setOrganized(bool value) {
    organized = value;
    return *this;
}

PointCloudConfig& PointCloudConfig::setLengthUnit(LengthUnit unit) {
    lengthUnit = unit;
    return *this;
}

// Goes through the device-id overload, so an id given by an earlier call is overwritten.
PointCloudConfig& PointCloudConfig::setTargetCoordinateSystem(CameraBoardSocket socket) {
    return setTargetCoordinateSystem(std::string(), socket);
}

PointCloudConfig& PointCloudConfig::setTargetCoordinateSystem(HousingCoordinateSystem housing) {
    return setTargetCoordinateSystem(std::string(), housing);
}

// coordSystemType says which target field counts. The housing target keeps its old value here, so
// readers must check the type first.
PointCloudConfig& PointCloudConfig::setTargetCoordinateSystem(const std::string& deviceId, CameraBoardSocket socket) {
    coordSystemType = CoordinateSystemType::CAMERA_SOCKET;
    targetCameraSocket = socket;
    targetDeviceId = deviceId;
    return *this;
}

PointCloudConfig& PointCloudConfig::setTargetCoordinateSystem(const std::string& deviceId,
                                                              HousingCoordinateSystem housing) {
    coordSystemType = CoordinateSystemType::HOUSING;
    targetHousingCS = housing;
    targetDeviceId = deviceId;
    return *this;
}

PointCloudConfig& PointCloudConfig::setTargetCoordinateSystem(CameraBoardSocket socket, bool useSpec) {
    spdlog::warn(
        "PointCloudConfig::setTargetCoordinateSystem(CameraBoardSocket, bool) is deprecated. Use "
        "PointCloudConfig::setTargetCoordinateSystem(CameraBoardSocket) instead.");
    setTargetCoordinateSystem(std::string(), socket);
    // Set after the delegated call; the overloads without the bool leave this field as it was.
    useSpecTranslation = useSpec;
    return *this;
}

PointCloudConfig& PointCloudConfig::setTargetCoordinateSystem(HousingCoordinateSystem housing, bool useSpec) {
    spdlog::warn(
        "PointCloudConfig::setTargetCoordinateSystem(HousingCoordinateSystem, bool) is deprecated. Use "
        "PointCloudConfig::setTargetCoordinateSystem(HousingCoordinateSystem) instead.");
    setTargetCoordinateSystem(std::string(), housing);
    useSpecTranslation = useSpec;
    return *this;
}

PointCloudConfig& PointCloudConfig::setTransformationMatrix(const Matrix4& matrix) {
    transformationMatrix = matrix;
    return *this;
}

// Widens a 3x3 matrix to 4x4: zero-initialization leaves the fourth row and column at 0, then the
// corner becomes 1, so the result carries no translation.
PointCloudConfig& PointCloudConfig::setTransformationMatrix(const Matrix3& matrix) {
    Matrix4 full{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) full[r][c] = matrix[r][c];
    }
    full[3][3] = 1.0f;
    transformationMatrix = full;
    return *this;
}

void PointCloudConfig::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::PointCloudConfig;
}

TAVK_DEFINE_STR(PointCloudConfig)

// ---- PointCloudData ----

namespace {

// Bytes per point: three 4-byte floats, and with color four more bytes.
constexpr std::size_t PLAIN_RECORD = 12;
constexpr std::size_t COLOR_RECORD = 16;

// Goes through memcpy because the payload is plain bytes with no promise of float alignment.
Point3f readPoint(const std::uint8_t* p) {
    Point3f point;
    std::memcpy(&point.x, p, 4);
    std::memcpy(&point.y, p + 4, 4);
    std::memcpy(&point.z, p + 8, 4);
    return point;
}

}  // namespace

PointCloudData::PointCloudData() {
    transformation = ImgTransformation{};
}

PointCloudData::~PointCloudData() = default;

// Writes each coordinate at a fixed offset, so the byte layout does not depend on how Point3f is
// laid out. Two points give 24 bytes, the second starting at byte 12. An empty vector gives an
// empty payload.
PointCloudData& PointCloudData::setPoints(const std::vector<Point3f>& points) {
    std::vector<std::uint8_t> bytes(points.size() * PLAIN_RECORD);
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::memcpy(&bytes[i * PLAIN_RECORD], &points[i].x, 4);
        std::memcpy(&bytes[i * PLAIN_RECORD + 4], &points[i].y, 4);
        std::memcpy(&bytes[i * PLAIN_RECORD + 8], &points[i].z, 4);
    }
    setData(std::move(bytes));
    color = false;
    return *this;
}

// Copies the whole array at once, which holds only while Point3fRGBA is exactly 16 bytes in record
// order; a new or reordered member would break it.
PointCloudData& PointCloudData::setPointsRGB(const std::vector<Point3fRGBA>& points) {
    std::vector<std::uint8_t> bytes(points.size() * COLOR_RECORD);
    // An empty vector may return a null data pointer, which memcpy must not get even for zero
    // bytes.
    if (!points.empty()) std::memcpy(bytes.data(), points.data(), bytes.size());
    setData(std::move(bytes));
    color = true;
    return *this;
}

// Works for both layouts by stepping over the color bytes: 48 bytes are 4 plain points or 3
// colored ones. The division rounds down, so an incomplete record at the end is dropped.
std::vector<Point3f> PointCloudData::getPoints() const {
    const auto bytes = getData();
    const std::size_t record = color ? COLOR_RECORD : PLAIN_RECORD;
    std::vector<Point3f> points(bytes.size() / record);
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = readPoint(bytes.data() + i * record);
    return points;
}

std::vector<Point3fRGBA> PointCloudData::getPointsRGB() const {
    if (!color) throw std::runtime_error("PointCloudData does not contain color data");
    const auto bytes = getData();
    std::vector<Point3fRGBA> points(bytes.size() / COLOR_RECORD);
    if (!points.empty()) std::memcpy(points.data(), bytes.data(), points.size() * COLOR_RECORD);
    return points;
}

PointCloudData& PointCloudData::updateBoundingBox() {
    const auto bytes = getData();
    const std::size_t record = color ? COLOR_RECORD : PLAIN_RECORD;
    const std::size_t count = bytes.size() / record;
    // Without points there is no first one to start from, so the box collapses to the origin.
    if (count == 0) {
        minx = miny = minz = maxx = maxy = maxz = 0;
        return *this;
    }
    const auto first = readPoint(bytes.data());
    // Starting from the first point rather than 0 keeps the box tight: x values 5 and 7 give minx
    // 5, not 0.
    minx = maxx = first.x;
    miny = maxy = first.y;
    minz = maxz = first.z;
    for (std::size_t i = 1; i < count; ++i) {
        const auto p = readPoint(bytes.data() + i * record);
        if (p.x > maxx) maxx = p.x;
        if (p.x < minx) minx = p.x;
        if (p.y > maxy) maxy = p.y;
        if (p.y < miny) miny = p.y;
        if (p.z > maxz) maxz = p.z;
        if (p.z < minz) minz = p.z;
    }
    return *this;
}

PointCloudData& PointCloudData::setWidth(std::uint32_t value) {
    width = value;
    return *this;
}
PointCloudData& PointCloudData::setHeight(std::uint32_t value) {
    height = value;
    return *this;
}
PointCloudData& PointCloudData::setSize(std::uint32_t newWidth, std::uint32_t newHeight) {
    width = newWidth;
    height = newHeight;
    return *this;
}
PointCloudData& PointCloudData::setSize(std::pair<std::uint32_t, std::uint32_t> size) {
    return setSize(size.first, size.second);
}
PointCloudData& PointCloudData::setInstanceNum(std::uint32_t value) {
    instanceNum = value;
    return *this;
}
PointCloudData& PointCloudData::setMinX(float value) {
    minx = value;
    return *this;
}
PointCloudData& PointCloudData::setMinY(float value) {
    miny = value;
    return *this;
}
PointCloudData& PointCloudData::setMinZ(float value) {
    minz = value;
    return *this;
}
PointCloudData& PointCloudData::setMaxX(float value) {
    maxx = value;
    return *this;
}
PointCloudData& PointCloudData::setMaxY(float value) {
    maxy = value;
    return *this;
}
PointCloudData& PointCloudData::setMaxZ(float value) {
    maxz = value;
    return *this;
}
// Changes only how the payload is read, not its bytes; use it together with a matching setData
// call.
PointCloudData& PointCloudData::setColor(bool value) {
    color = value;
    return *this;
}

PointCloudData& PointCloudData::setSparse(bool) {
    throw std::logic_error(
        "PointCloudData::setSparse() is deprecated and removed. Organization is now determined by width/height: set "
        "height=1 for sparse (N\u00d71) or height>1 for organized.");
}

// The reference points into this message, so it must not outlive it, and a later setTransformation
// shows through it.
const ImgTransformation& PointCloudData::getTransformation() const {
    if (!transformation) throw std::runtime_error("Transformation is not set");
    return *transformation;
}

PointCloudData& PointCloudData::setTransformation(const ImgTransformation& value) {
    transformation = value;
    return *this;
}

std::shared_ptr<PointCloudData> PointCloudData::transformTo(const ImgTransformation&) const {
    return std::make_shared<PointCloudData>(*this);
}

void PointCloudData::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::PointCloudData;
}

TAVK_DEFINE_STR(PointCloudData)

}  // namespace tavk
