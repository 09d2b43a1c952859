/*
 * Collects camera settings in one message. A typical setter stores its value in a field and sets
 * that command's bit in cmdMask, which records what was requested, so one message can carry many
 * settings and a repeated call replaces the earlier value. Regions given on an output image are
 * first mapped back to source pixels by regionInSource, which throws if nothing usable remains.
 * Misc controls bypass the mask and are kept as a list of text pairs. Setters return the object
 * for chaining, while the getters read either a field or the mask.
 */
#include "tavk/pipeline/datatype/CameraControl.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "serialization/MessageForms.hpp"
#include "tavk/common/RotatedRect.hpp"

namespace tavk {

TAVK_DEFINE_MESSAGE_SERIALIZATION(CameraControl)

namespace {

// The enumerator's value is the bit position, so a command with value 3 gives the mask 8. Values
// must stay below 64, since a wider shift is undefined, and renumbering the commands changes the
// meaning of cmdMask.
constexpr std::uint64_t bit(CameraControl::Command command) {
    return std::uint64_t{1} << static_cast<unsigned>(command);
}

// A region of an output image, in sensor pixels of the transformation's source image.
CameraControl::RegionParams regionInSource(const Rect& region, const ImgTransformation& transformation) {
    // The comparisons are negated so that a NaN size is refused along with zero and negative ones.
    if (!(region.width > 0.0f) || !(region.height > 0.0f)) throw std::invalid_argument("Cannot map an empty region");
    const auto outWidth = transformation.width;
    const auto outHeight = transformation.height;
    const auto srcWidth = transformation.srcWidth;
    const auto srcHeight = transformation.srcHeight;
    if (outWidth == 0 || outHeight == 0 || srcWidth == 0 || srcHeight == 0) {
        throw std::invalid_argument("Cannot map a region through a transformation without a frame and source size");
    }

    // Read once and passed to both the centre and the size, so that the two always agree on their
    // units.
    const bool normalized = region.isNormalized();
    // Rect is described by its corner and RotatedRect by its centre: x = 100 with width 40 gives a
    // centre at 120.
    RotatedRect rect(Point2f(region.x + region.width / 2.0f, region.y + region.height / 2.0f, normalized),
                     Size2f(region.width, region.height, normalized), 0.0f);
    // Normalized regions become output pixels here, so the inverse transform below gets the same
    // units in both cases.
    if (normalized)
        rect = rect.denormalize(static_cast<std::uint32_t>(outWidth), static_cast<std::uint32_t>(outHeight));

    // The bounds start inverted so that the first real corner replaces them. If no corner does, as
    // when all are NaN, they clamp to x0 = limitX and x1 = 0, which the check below refuses.
    float minX = std::numeric_limits<float>::infinity();
    float minY = std::numeric_limits<float>::infinity();
    float maxX = -std::numeric_limits<float>::infinity();
    float maxY = -std::numeric_limits<float>::infinity();
    // The transformation may rotate the region, so the result is the upright box around all its
    // corners and can cover more than the region asked for.
    for (const auto& p : transformation.invTransformRect(rect).getPoints()) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }

    // The fields of RegionParams are 16 bits wide. Capping the limits at 65535 keeps the casts at
    // the end in range even for a larger source frame.
    const double limitX = static_cast<double>(std::min<std::uint64_t>(srcWidth, 65535));
    const double limitY = static_cast<double>(std::min<std::uint64_t>(srcHeight, 65535));
    // The small margins keep float noise on an exact pixel edge from growing the region.
    const double x0 = std::clamp(std::floor(static_cast<double>(minX) + 0.001), 0.0, limitX);
    // Low edges round down and high edges round up, so partly covered pixels are kept. With the
    // margin, 99.9995 becomes 100 instead of 99, and a high edge of 200.0004 becomes 200 instead
    // of 201.
    const double y0 = std::clamp(std::floor(static_cast<double>(minY) + 0.001), 0.0, limitY);
    const double x1 = std::clamp(std::ceil(static_cast<double>(maxX) - 0.001), 0.0, limitX);
    const double y1 = std::clamp(std::ceil(static_cast<double>(maxY) - 0.001), 0.0, limitY);
    // Also refuses NaN corners: every comparison with NaN is false.
    if (!(x0 < x1) || !(y0 < y1)) {
        // A region partly outside is trimmed: -50 to 100 becomes 0 to 100. One wholly outside
        // collapses: with a source width of 1920, 2000 to 2100 clamps to 1920 on both sides and
        // ends here.
        throw std::invalid_argument("Region lies outside the source frame of its transformation");
    }
    CameraControl::RegionParams params;
    params.x = static_cast<std::uint16_t>(x0);
    params.y = static_cast<std::uint16_t>(y0);
    // x1 is exclusive, so edges 100 and 300 give a width of 200, and x plus width never exceeds
    // the limit.
    params.width = static_cast<std::uint16_t>(x1 - x0);
    params.height = static_cast<std::uint16_t>(y1 - y0);
    params.priority = 1;
    return params;
}

// Stores the numbers as given, with no mapping or frame check. The priority matches the one in
// regionInSource, so both region overloads produce equal-ranking regions.
CameraControl::RegionParams regionOf(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height) {
    CameraControl::RegionParams params;
    params.x = x;
    params.y = y;
    params.width = width;
    params.height = height;
    params.priority = 1;
    return params;
}

}  // namespace

// Tells whether a command was requested, not what its field holds; a field keeps a value even when
// its bit is clear.
bool CameraControl::hasCommand(Command command) const {
    return (cmdMask & bit(command)) != 0;
}

// Bits accumulate and no other bit is cleared: after setStartStreaming and setStopStreaming both
// commands are in the mask.
CameraControl& CameraControl::setCommand(Command command) {
    cmdMask |= bit(command);
    return *this;
}

CameraControl& CameraControl::setStartStreaming() {
    return setCommand(Command::START_STREAM);
}
CameraControl& CameraControl::setStopStreaming() {
    return setCommand(Command::STOP_STREAM);
}
CameraControl& CameraControl::setCaptureStill(bool capture) {
    if (capture) return setCommand(Command::STILL_CAPTURE);
    // Passing false withdraws an earlier request by clearing its bit, unlike the lock and HDR
    // setters, where false is itself a setting to be sent.
    cmdMask &= ~bit(Command::STILL_CAPTURE);
    return *this;
}
CameraControl& CameraControl::setManualFocus(std::uint8_t position) {
    lensPosition = position;
    return setCommand(Command::MOVE_LENS);
}
// Uses its own field and bit, so it neither replaces nor cancels a position given to
// setManualFocus.
CameraControl& CameraControl::setManualFocusRaw(float position) {
    lensPositionRaw = position;
    return setCommand(Command::MOVE_LENS_RAW);
}
CameraControl& CameraControl::setAutoFocusTrigger() {
    return setCommand(Command::AF_TRIGGER);
}
CameraControl& CameraControl::setAutoFocusMode(AutoFocusMode mode) {
    autoFocusMode = mode;
    return setCommand(Command::AF_MODE);
}
CameraControl& CameraControl::setAutoFocusLensRange(std::int32_t infinityPosition, std::int32_t macroPosition) {
    // Both positions must lie in 0 to 255, because the cast keeps only the low eight bits: 300
    // would be stored as 44.
    lensPosAutoInfinity = static_cast<std::uint8_t>(infinityPosition);
    lensPosAutoMacro = static_cast<std::uint8_t>(macroPosition);
    return setCommand(Command::AF_LENS_RANGE);
}
CameraControl& CameraControl::setAutoFocusRegion(std::uint16_t x, std::uint16_t y, std::uint16_t width,
                                                 std::uint16_t height) {
    afRegion = regionOf(x, y, width, height);
    return setCommand(Command::AF_REGION);
}
CameraControl& CameraControl::setAutoFocusRegion(const Rect& region, const ImgTransformation& transformation) {
    // The mapping may throw. It runs before the bit is set, so a failed call leaves the old region
    // and the mask unchanged.
    afRegion = regionInSource(region, transformation);
    return setCommand(Command::AF_REGION);
}
CameraControl& CameraControl::setManualExposure(std::uint32_t exposureTimeUs, std::uint32_t sensitivityIso) {
    expManual.exposureTimeUs = exposureTimeUs;
    expManual.sensitivityIso = sensitivityIso;
    // Reset on every call, so a frame duration written to the field earlier does not carry over
    // into the new manual exposure.
    expManual.frameDurationUs = 0;
    return setCommand(Command::AE_MANUAL);
}
CameraControl& CameraControl::setManualExposure(std::chrono::microseconds exposureTime, std::uint32_t sensitivityIso) {
    // Coarser durations convert implicitly, so 10 ms arrives as 10000. The count must fit 32
    // unsigned bits, a little over 71 minutes.
    return setManualExposure(static_cast<std::uint32_t>(exposureTime.count()), sensitivityIso);
}
CameraControl& CameraControl::setAutoExposureEnable() {
    return setCommand(Command::AE_AUTO);
}
CameraControl& CameraControl::setAutoExposureLock(bool lock) {
    // The bit is set for unlocking too; the field tells the two apart, so a message can carry an
    // explicit unlock.
    aeLockMode = lock;
    return setCommand(Command::AE_LOCK);
}
CameraControl& CameraControl::setAutoExposureRegion(std::uint16_t x, std::uint16_t y, std::uint16_t width,
                                                    std::uint16_t height) {
    aeRegion = regionOf(x, y, width, height);
    return setCommand(Command::AE_REGION);
}
CameraControl& CameraControl::setAutoExposureRegion(const Rect& region, const ImgTransformation& transformation) {
    aeRegion = regionInSource(region, transformation);
    return setCommand(Command::AE_REGION);
}
CameraControl& CameraControl::setAutoExposureCompensation(std::int32_t compensation) {
    // The field is a signed byte, so the compensation must lie in -128 to 127.
    expCompensation = static_cast<std::int8_t>(compensation);
    return setCommand(Command::EXPOSURE_COMPENSATION);
}
CameraControl& CameraControl::setAutoExposureLimit(std::uint32_t maxExposureTimeUs) {
    aeMaxExposureTimeUs = maxExposureTimeUs;
    return setCommand(Command::AE_LIMIT);
}
CameraControl& CameraControl::setAutoExposureLimit(std::chrono::microseconds maxExposureTime) {
    return setAutoExposureLimit(static_cast<std::uint32_t>(maxExposureTime.count()));
}
CameraControl& CameraControl::setAutoExposureMaxISO(std::uint32_t maxIso) {
    aeMaxISO = maxIso;
    return setCommand(Command::AE_MAX_ISO);
}
CameraControl& CameraControl::setAntiBandingMode(AntiBandingMode mode) {
    antiBandingMode = mode;
    return setCommand(Command::ANTIBANDING_MODE);
}
CameraControl& CameraControl::setAutoWhiteBalanceMode(AutoWhiteBalanceMode mode) {
    awbMode = mode;
    return setCommand(Command::AWB_MODE);
}
CameraControl& CameraControl::setAutoWhiteBalanceLock(bool lock) {
    awbLockMode = lock;
    return setCommand(Command::AWB_LOCK);
}
CameraControl& CameraControl::setManualWhiteBalance(std::int32_t colorTemperatureK) {
    // The temperature must fit 16 unsigned bits, that is 0 to 65535.
    wbColorTemp = static_cast<std::uint16_t>(colorTemperatureK);
    return setCommand(Command::WB_COLOR_TEMP);
}
CameraControl& CameraControl::setBrightness(std::int32_t value) {
    brightness = static_cast<std::int8_t>(value);
    return setCommand(Command::BRIGHTNESS);
}
CameraControl& CameraControl::setContrast(std::int32_t value) {
    contrast = static_cast<std::int8_t>(value);
    return setCommand(Command::CONTRAST);
}
CameraControl& CameraControl::setSaturation(std::int32_t value) {
    saturation = static_cast<std::int8_t>(value);
    return setCommand(Command::SATURATION);
}
CameraControl& CameraControl::setSharpness(std::int32_t value) {
    // Sharpness and the two denoise levels are unsigned bytes, 0 to 255, whereas brightness,
    // contrast and saturation are signed.
    sharpness = static_cast<std::uint8_t>(value);
    return setCommand(Command::SHARPNESS);
}
CameraControl& CameraControl::setLumaDenoise(std::int32_t value) {
    lumaDenoise = static_cast<std::uint8_t>(value);
    return setCommand(Command::LUMA_DENOISE);
}
CameraControl& CameraControl::setChromaDenoise(std::int32_t value) {
    chromaDenoise = static_cast<std::uint8_t>(value);
    return setCommand(Command::CHROMA_DENOISE);
}
CameraControl& CameraControl::setSceneMode(SceneMode mode) {
    sceneMode = mode;
    return setCommand(Command::SCENE_MODE);
}
CameraControl& CameraControl::setEffectMode(EffectMode mode) {
    effectMode = mode;
    return setCommand(Command::EFFECT_MODE);
}
CameraControl& CameraControl::setCaptureIntent(CaptureIntent intent) {
    captureIntent = intent;
    return setCommand(Command::CAPTURE_INTENT);
}
CameraControl& CameraControl::setControlMode(ControlMode mode) {
    controlMode = mode;
    return setCommand(Command::CONTROL_MODE);
}
CameraControl& CameraControl::setFrameSyncMode(FrameSyncMode mode) {
    frameSyncMode = mode;
    return setCommand(Command::FRAME_SYNC);
}
CameraControl& CameraControl::setExternalTrigger(std::int32_t numFramesBurst, std::int32_t numFramesDiscard) {
    lowPowerNumFramesBurst = static_cast<std::uint8_t>(numFramesBurst);
    lowPowerNumFramesDiscard = static_cast<std::uint8_t>(numFramesDiscard);
    return setCommand(Command::EXTERNAL_TRIGGER);
}
CameraControl& CameraControl::setStrobeSensor(std::int32_t activeLevel) {
    strobeConfig.enable = 1;
    strobeConfig.activeLevel = static_cast<std::uint8_t>(activeLevel);
    // Overwrites a pin left by an earlier setStrobeExternal; both setters share one config, so the
    // last call decides.
    strobeConfig.gpioNumber = -1;
    return setCommand(Command::STROBE_CONFIG);
}
CameraControl& CameraControl::setStrobeExternal(std::int32_t gpioNumber, std::int32_t activeLevel) {
    strobeConfig.enable = 1;
    strobeConfig.activeLevel = static_cast<std::uint8_t>(activeLevel);
    strobeConfig.gpioNumber = static_cast<std::int8_t>(gpioNumber);
    return setCommand(Command::STROBE_CONFIG);
}
CameraControl& CameraControl::setStrobeDisable() {
    // The command bit is still set, so that switching off is sent as well. The level and pin keep
    // their earlier values.
    strobeConfig.enable = 0;
    return setCommand(Command::STROBE_CONFIG);
}
CameraControl& CameraControl::setHdr(bool enable) {
    enableHdr = enable;
    return setCommand(Command::HDR);
}

// Appends without looking for the same name, so repeated controls all stay, in call order. No bit
// is set, so hasCommand cannot report them.
CameraControl& CameraControl::setMisc(std::string control, std::string value) {
    miscControls.emplace_back(std::move(control), std::move(value));
    return *this;
}
CameraControl& CameraControl::setMisc(std::string control, int value) {
    return setMisc(std::move(control), std::to_string(value));
}
// A value of 0.5 is stored as "0.500000", and one smaller than half a millionth becomes all zeros.
CameraControl& CameraControl::setMisc(std::string control, float value) {
    // The "%f" form: six decimals.
    return setMisc(std::move(control), std::to_string(static_cast<double>(value)));
}
void CameraControl::clearMiscControls() {
    miscControls.clear();
}
// Returns a copy, so changing the result does not alter the message.
std::vector<std::pair<std::string, std::string>> CameraControl::getMiscControls() const {
    return miscControls;
}

bool CameraControl::getCaptureStill() const {
    return hasCommand(Command::STILL_CAPTURE);
}
// Returns the stored time whether or not AE_MANUAL is requested; setAutoExposureEnable does not
// reset it.
std::chrono::microseconds CameraControl::getExposureTime() const {
    return std::chrono::microseconds(expManual.exposureTimeUs);
}
std::int32_t CameraControl::getSensitivity() const {
    return static_cast<std::int32_t>(expManual.sensitivityIso);
}
std::int32_t CameraControl::getLensPosition() const {
    return lensPosition;
}
float CameraControl::getLensPositionRaw() const {
    return lensPositionRaw;
}
bool CameraControl::getHdr() const {
    return enableHdr;
}

}  // namespace tavk
