/*
 * Holds the settings of a colour camera and derives the sizes, crop and pixel format that follow
 * from them. The sensor resolution is the base: getResolutionSize() gives its pixels, and the ISP
 * scale shrinks or enlarges the ISP, video and still sizes through getScaledSize(). Sizes and
 * crops set explicitly take precedence over the derived ones, with -1 marking an unset value.
 * Colour order, interleaving and half-float precision are not stored separately but are all
 * encoded in previewType, so their setters read the current type and replace it.
 */
#include "tavk/pipeline/node/ColorCamera.hpp"

#include <cmath>
#include <stdexcept>

#include "pipeline/node/camera/CameraSockets.hpp"

namespace tavk::node {

namespace {

using Type = ImgFrame::Type;
using R = ColorCameraProperties::SensorResolution;

// A numerator or denominator that is not positive means no scaling on this axis, which also keeps
// a zero divisor away from getScaledSize().
int ispScaled(int length, int numerator, int denominator) {
    return numerator > 0 && denominator > 0 ? ColorCamera::getScaledSize(length, numerator, denominator) : length;
}

std::tuple<int, int> ispScaled(std::tuple<int, int> size, const ColorCameraProperties::IspScale& scale) {
    return {ispScaled(std::get<0>(size), scale.horizNumerator, scale.horizDenominator),
            ispScaled(std::get<1>(size), scale.vertNumerator, scale.vertDenominator)};
}

bool isInterleaved(Type type) {
    switch (type) {
        case Type::YUV422i:
        case Type::RGB888i:
        case Type::BGR888i:
        case Type::YUV444i:
        case Type::RGBF16F16F16i:
        case Type::BGRF16F16F16i:
            return true;
        default:
            return false;
    }
}

// Relies on the four half-float RGB and BGR types being contiguous in the enum, from the planar
// RGB form to the interleaved BGR form.
bool isFp16(Type type) {
    const auto value = static_cast<int>(type);
    return value >= static_cast<int>(Type::RGBF16F16F16p) && value <= static_cast<int>(Type::BGRF16F16F16i);
}

}  // namespace

ColorCamera::ColorCamera(std::unique_ptr<ColorCameraProperties> props) : DeviceNodeCRTP(std::move(props)) {
    // getProperties() writes this member back, so it must start with the control settings that
    // were passed in.
    initialControl = properties.initialControl;
}

ColorCamera::~ColorCamera() = default;

void ColorCamera::setCamId(std::int64_t id) {
    properties.boardSocket = camera::socketOfCamId(id);
}

void ColorCamera::setPreviewSize(int width, int height) {
    properties.previewWidth = static_cast<std::uint32_t>(width);
    properties.previewHeight = static_cast<std::uint32_t>(height);
}

std::tuple<int, int> ColorCamera::getPreviewSize() const {
    return {getPreviewWidth(), getPreviewHeight()};
}

void ColorCamera::setVideoSize(int width, int height) {
    properties.videoWidth = width;
    properties.videoHeight = height;
}

// An explicit size is returned as it is, without ISP scaling, and needs both sides set. Otherwise
// the resolution picks a default that is then scaled: RES_4056X3040 gives 3840x2160, and a scale
// of 1/2 makes it 1920x1080.
std::tuple<int, int> ColorCamera::getVideoSize() const {
    if (properties.videoWidth != -1 && properties.videoHeight != -1)
        return {properties.videoWidth, properties.videoHeight};
    // Cases that assign one side depend on these starting values: RES_1920X1200 changes the height
    // alone and keeps 1920.
    int width = 1920, height = 1080;
    switch (properties.resolution) {
        case R::RES_3840X2160:
        case R::RES_4056X3040:
        case R::RES_4208X3120:
        case R::RES_4000X3000:
        case R::RES_5312X6000:
        case R::RES_8000X6000:
            width = 3840, height = 2160;
            break;
        case R::RES_1280X720: width = 1280, height = 720; break;
        case R::RES_1280X800: width = 1280, height = 800; break;
        case R::RES_1920X1200: height = 1200; break;
        case R::RES_2592X1944: width = 2592, height = 1944; break;
        case R::RES_1440X1080: width = 1440; break;
        case R::RES_1352X1012: width = 1352; break;
        case R::RES_2024X1520: width = 2024; break;
        default: break;
    }
    return ispScaled({width, height}, properties.ispScale);
}

void ColorCamera::setStillSize(int width, int height) {
    properties.stillWidth = width;
    properties.stillHeight = height;
}

// Follows the same rules as getVideoSize(), but the large sensors keep nearly their full area
// instead of being limited to 3840x2160.
std::tuple<int, int> ColorCamera::getStillSize() const {
    if (properties.stillWidth != -1 && properties.stillHeight != -1)
        return {properties.stillWidth, properties.stillHeight};
    std::tuple<int, int> size{1920, 1080};
    switch (properties.resolution) {
        case R::RES_3840X2160: size = {3840, 2160}; break;
        case R::RES_4056X3040: size = {4032, 3040}; break;  // narrower than the sensor
        case R::RES_4208X3120: size = {4192, 3120}; break;
        case R::RES_1920X1200: size = {1920, 1200}; break;
        case R::RES_2592X1944: size = {2592, 1944}; break;
        case R::RES_4000X3000: size = {4000, 3000}; break;
        case R::RES_5312X6000: size = {5312, 6000}; break;
        case R::RES_8000X6000: size = {8000, 6000}; break;
        case R::RES_1440X1080: size = {1440, 1080}; break;
        case R::RES_1352X1012: size = {1352, 1012}; break;
        case R::RES_2024X1520: size = {2024, 1520}; break;
        default: break;
    }
    return ispScaled(size, properties.ispScale);
}

std::tuple<int, int> ColorCamera::getResolutionSize() const {
    // With no default label, a compiler can warn when a new resolution is added without a size.
    // The return after the switch covers values outside the list.
    switch (properties.resolution) {
        case R::RES_1920X1080: return {1920, 1080};
        case R::RES_3840X2160: return {3840, 2160};
        case R::RES_4056X3040: return {4056, 3040};
        case R::RES_4208X3120: return {4208, 3120};
        case R::RES_1280X720: return {1280, 720};
        case R::RES_1280X800: return {1280, 800};
        case R::RES_1920X1200: return {1920, 1200};
        case R::RES_2592X1944: return {2592, 1944};
        case R::RES_4000X3000: return {4000, 3000};
        case R::RES_5312X6000: return {5312, 6000};
        case R::RES_8000X6000: return {8000, 6000};
        case R::RES_240X180: return {240, 180};
        case R::RES_1280X962: return {1280, 962};
        case R::RES_2000X1500: return {2000, 1500};
        case R::RES_2028X1520: return {2028, 1520};
        case R::RES_2104X1560: return {2104, 1560};
        case R::RES_1440X1080: return {1440, 1080};
        case R::RES_1352X1012: return {1352, 1012};
        case R::RES_2024X1520: return {2024, 1520};
    }
    return {1920, 1080};
}

// The fallback is applied on reading, so properties.fps may still hold the unset value.
float ColorCamera::getFps() const {
    return camera::fpsOrDefault(properties.fps);
}

void ColorCamera::setIspScale(int numerator, int denominator) {
    setIspScale(numerator, denominator, numerator, denominator);
}

// The other two overloads end here. Values are stored unchecked; a term that is not positive turns
// scaling off for its axis when a size is derived.
void ColorCamera::setIspScale(int horizNum, int horizDenom, int vertNum, int vertDenom) {
    properties.ispScale.horizNumerator = horizNum;
    properties.ispScale.horizDenominator = horizDenom;
    properties.ispScale.vertNumerator = vertNum;
    properties.ispScale.vertDenominator = vertDenom;
}

void ColorCamera::setIspScale(std::tuple<int, int> horizScale, std::tuple<int, int> vertScale) {
    setIspScale(std::get<0>(horizScale), std::get<1>(horizScale), std::get<0>(vertScale), std::get<1>(vertScale));
}

std::tuple<int, int> ColorCamera::getIspSize() const {
    return ispScaled(getResolutionSize(), properties.ispScale);
}

// Integer division rounded up, for positive products and denominators: 3040 at 1/3 gives (3040 -
// 1) / 3 + 1 = 1013 + 1 = 1014, where plain division would give 1013.
int ColorCamera::getScaledSize(int input, int numerator, int denominator) {
    return (input * numerator - 1) / denominator + 1;
}

void ColorCamera::setSensorCrop(float x, float y) {
    // The value 1 is excluded because a crop starting there would lie outside the image. Both
    // tests come before the assignments, so a failure changes neither coordinate.
    if (x < 0.0f || x >= 1.0f)
        throw std::invalid_argument("Sensor crop x must be specified as normalized value [0:1)");
    if (y < 0.0f || y >= 1.0f)
        throw std::invalid_argument("Sensor crop y must be specified as normalized value [0:1)");
    properties.sensorCropX = x;
    properties.sensorCropY = y;
}

// Returns the explicit crop if both parts are set, else one that centres the video area on the
// sensor. For 4056x3040 with an unscaled 3840x2160 video, x is 108 / 4056, about 0.027, and y is
// 440 / 3040, about 0.145.
std::tuple<float, float> ColorCamera::getSensorCrop() const {
    if (properties.sensorCropX != -1.0f && properties.sensorCropY != -1.0f)
        return {properties.sensorCropX, properties.sensorCropY};
    const auto [sensorWidth, sensorHeight] = getResolutionSize();
    const auto [videoWidth, videoHeight] = getVideoSize();
    // floor() puts the offset on a whole pixel before it is normalised.
    const float x = std::floor(static_cast<float>(sensorWidth - videoWidth) * 0.5f) / static_cast<float>(sensorWidth);
    const float y =
        std::floor(static_cast<float>(sensorHeight - videoHeight) * 0.5f) / static_cast<float>(sensorHeight);
    return {x, y};
}

// Clears the explicit crop, so getSensorCrop() computes the centred one again from the current
// sizes.
void ColorCamera::sensorCenterCrop() {
    properties.sensorCropX = -1.0f;
    properties.sensorCropY = -1.0f;
}

// Starts from the planar 8-bit type of the wanted order, then restores the layout and precision of
// the old type. A YUV preview type is therefore replaced by an RGB or BGR one.
void ColorCamera::setColorOrder(ColorOrder order) {
    int type = 0;
    if (order == ColorOrder::BGR) {
        type = static_cast<int>(Type::BGR888p);
    } else if (order == ColorOrder::RGB) {
        type = static_cast<int>(Type::RGB888p);
    } else {
        return;
    }
    // These offsets rest on the numeric layout of ImgFrame::Type: an interleaved form 2 above its
    // planar one, a half-float form 19 above the 8-bit one. Reordering the enum would break them.
    if (isInterleaved(properties.previewType)) type += 2;
    if (isFp16(properties.previewType)) type += 19;
    properties.previewType = static_cast<Type>(type);
}

ColorCamera::ColorOrder ColorCamera::getColorOrder() const {
    switch (properties.previewType) {
        case Type::RGB888p:
        case Type::RGB888i:
        case Type::RGBF16F16F16p:
        case Type::RGBF16F16F16i:
            return ColorOrder::RGB;
        case Type::BGR888p:
        case Type::BGR888i:
        case Type::BGRF16F16F16p:
        case Type::BGRF16F16F16i:
            return ColorOrder::BGR;
        default:
            throw std::runtime_error("Don't call getColorOrder() for wrong previewType");
    }
}

// Swaps previewType for its twin. A type already in the wanted layout, or one without an entry in
// the table, stays unchanged.
void ColorCamera::setInterleaved(bool interleaved) {
    // Each planar form with its interleaved twin.
    static constexpr std::pair<Type, Type> kPairs[] = {
        {Type::YUV422p, Type::YUV422i},     {Type::YUV444p, Type::YUV444i},
        {Type::RGB888p, Type::RGB888i},     {Type::BGR888p, Type::BGR888i},
        {Type::RGBF16F16F16p, Type::RGBF16F16F16i}, {Type::BGRF16F16F16p, Type::BGRF16F16F16i},
    };
    for (const auto& [planar, packed] : kPairs) {
        if (interleaved && properties.previewType == planar) {
            properties.previewType = packed;
            return;
        }
        if (!interleaved && properties.previewType == packed) {
            properties.previewType = planar;
            return;
        }
    }
}

bool ColorCamera::getInterleaved() const {
    return isInterleaved(properties.previewType);
}

void ColorCamera::setFp16(bool fp16) {
    // Read first because the type is about to be replaced. It throws for a preview type that is
    // neither RGB nor BGR, before anything has changed.
    const ColorOrder order = getColorOrder();
    int type = fp16 ? static_cast<int>(Type::BGRF16F16F16p) : static_cast<int>(Type::BGR888p);
    if (isInterleaved(properties.previewType)) type += 2;
    // The base above is the BGR form, and RGB is expected directly below it in the enum for both
    // precisions and layouts.
    if (order == ColorOrder::RGB) type -= 1;
    properties.previewType = static_cast<Type>(type);
}

bool ColorCamera::getFp16() const {
    return isFp16(properties.previewType);
}

void ColorCamera::setNumFramesPool(int raw, int isp, int preview, int video, int still) {
    properties.numFramesPoolRaw = raw;
    properties.numFramesPoolIsp = isp;
    properties.numFramesPoolPreview = preview;
    properties.numFramesPoolVideo = video;
    properties.numFramesPoolStill = still;
}

void ColorCamera::setMockIspSize(int width, int height) {
    properties.mockIspWidth = width;
    properties.mockIspHeight = height;
}

// Copies initialControl into the properties first, so edits to that member are included in what
// the caller gets.
ColorCameraProperties& ColorCamera::getProperties() {
    properties.initialControl = initialControl;
    return properties;
}

// Needs a concrete socket, since the recording name is made from it; AUTO throws.
NodeRecordParams ColorCamera::getNodeRecordParams() const {
    return camera::recordParams(properties.boardSocket);
}

}  // namespace tavk::node
