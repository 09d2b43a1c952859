#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Rect.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Commands and settings for a camera node. Every command setter stores its values and sets
/// the command's bit in `cmdMask`; the camera acts only on the commands whose bit is set.
/// Values are stored truncated to their field's width; the device decides what it accepts.
/// Only the command fields travel, not the sequence number or timestamps.
class TAVK_API CameraControl : public Buffer {
public:
    /// Bit numbers of `cmdMask`.
    enum class Command : std::uint8_t {
        START_STREAM = 1,
        STOP_STREAM = 2,
        STILL_CAPTURE = 3,
        MOVE_LENS = 4,
        AF_TRIGGER = 5,
        AE_MANUAL = 6,
        AE_AUTO = 7,
        AWB_MODE = 8,
        SCENE_MODE = 9,
        ANTIBANDING_MODE = 10,
        EXPOSURE_COMPENSATION = 11,
        AE_LOCK = 13,
        AE_LIMIT = 14,
        AWB_LOCK = 16,
        CAPTURE_INTENT = 17,
        CONTROL_MODE = 18,
        EFFECT_MODE = 24,
        AF_MODE = 26,
        SATURATION = 28,
        BRIGHTNESS = 31,
        SHARPNESS = 35,
        CONTRAST = 44,
        AE_REGION = 45,
        AF_REGION = 46,
        LUMA_DENOISE = 47,
        CHROMA_DENOISE = 48,
        WB_COLOR_TEMP = 49,
        EXTERNAL_TRIGGER = 50,
        AF_LENS_RANGE = 51,
        FRAME_SYNC = 52,
        STROBE_CONFIG = 53,
        MOVE_LENS_RAW = 55,
        HDR = 56,
        AE_MAX_ISO = 57,
    };

    enum class AutoFocusMode : std::uint8_t {
        OFF = 0,
        AUTO = 1,
        MACRO = 2,
        CONTINUOUS_VIDEO = 3,
        CONTINUOUS_PICTURE = 4,
        EDOF = 5
    };
    enum class AutoWhiteBalanceMode : std::uint8_t {
        OFF = 0,
        AUTO = 1,
        INCANDESCENT = 2,
        FLUORESCENT = 3,
        WARM_FLUORESCENT = 4,
        DAYLIGHT = 5,
        CLOUDY_DAYLIGHT = 6,
        TWILIGHT = 7,
        SHADE = 8
    };
    enum class SceneMode : std::uint8_t {
        UNSUPPORTED = 0,
        FACE_PRIORITY = 1,
        ACTION = 2,
        PORTRAIT = 3,
        LANDSCAPE = 4,
        NIGHT = 5,
        NIGHT_PORTRAIT = 6,
        THEATRE = 7,
        BEACH = 8,
        SNOW = 9,
        SUNSET = 10,
        STEADYPHOTO = 11,
        FIREWORKS = 12,
        SPORTS = 13,
        PARTY = 14,
        CANDLELIGHT = 15,
        BARCODE = 16
    };
    enum class AntiBandingMode : std::uint8_t { OFF = 0, MAINS_50_HZ = 1, MAINS_60_HZ = 2, AUTO = 3 };
    enum class CaptureIntent : std::uint8_t {
        CUSTOM = 0,
        PREVIEW = 1,
        STILL_CAPTURE = 2,
        VIDEO_RECORD = 3,
        VIDEO_SNAPSHOT = 4,
        ZERO_SHUTTER_LAG = 5
    };
    enum class ControlMode : std::uint8_t { OFF = 0, AUTO = 1, USE_SCENE_MODE = 2 };
    enum class EffectMode : std::uint8_t {
        OFF = 0,
        MONO = 1,
        NEGATIVE = 2,
        SOLARIZE = 3,
        SEPIA = 4,
        POSTERIZE = 5,
        WHITEBOARD = 6,
        BLACKBOARD = 7,
        AQUA = 8
    };
    /// NO_CHANGE (-1) leaves the sensor's frame synchronisation as it is.
    enum class FrameSyncMode : std::int8_t { NO_CHANGE = -1, OFF = 0, OUTPUT = 1, INPUT = 2 };

    struct ManualExposureParams {
        std::uint32_t exposureTimeUs = 0;
        std::uint32_t sensitivityIso = 0;
        std::uint32_t frameDurationUs = 0;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(ManualExposureParams, exposureTimeUs, sensitivityIso, frameDurationUs)
    };
    /// A region in pixels of the sensor's full frame.
    struct RegionParams {
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::uint32_t priority = 0;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(RegionParams, x, y, width, height, priority)
    };
    struct StrobeConfig {
        std::uint8_t enable = 0;
        std::uint8_t activeLevel = 0;
        /// -1 is the sensor's own strobe line.
        std::int8_t gpioNumber = 0;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(StrobeConfig, enable, activeLevel, gpioNumber)
    };
    struct StrobeTimings {
        std::int32_t exposureBeginOffsetUs = 0;
        std::int32_t exposureEndOffsetUs = 0;
        std::uint32_t durationUs = 0;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(StrobeTimings, exposureBeginOffsetUs, exposureEndOffsetUs, durationUs)
    };

    // Every member has a defined value, so an untouched field never travels as garbage.
    std::uint64_t cmdMask = 0;
    AutoFocusMode autoFocusMode = AutoFocusMode::CONTINUOUS_VIDEO;
    std::uint8_t lensPosition = 0;
    float lensPositionRaw = 0.0f;
    std::uint8_t lensPosAutoInfinity = 0;
    std::uint8_t lensPosAutoMacro = 0;
    ManualExposureParams expManual;
    RegionParams aeRegion;
    RegionParams afRegion;
    AutoWhiteBalanceMode awbMode = AutoWhiteBalanceMode::OFF;
    SceneMode sceneMode = SceneMode::UNSUPPORTED;
    AntiBandingMode antiBandingMode = AntiBandingMode::OFF;
    bool aeLockMode = false;
    bool awbLockMode = false;
    CaptureIntent captureIntent = CaptureIntent::CUSTOM;
    ControlMode controlMode = ControlMode::OFF;
    EffectMode effectMode = EffectMode::OFF;
    FrameSyncMode frameSyncMode = FrameSyncMode::NO_CHANGE;
    StrobeConfig strobeConfig;
    StrobeTimings strobeTimings;
    std::uint32_t aeMaxExposureTimeUs = 0;
    std::uint32_t aeMaxISO = 0;
    std::int8_t expCompensation = 0;
    std::int8_t brightness = 0;
    std::int8_t contrast = 0;
    std::int8_t saturation = 0;
    std::uint8_t sharpness = 0;
    std::uint8_t lumaDenoise = 0;
    std::uint8_t chromaDenoise = 0;
    std::uint16_t wbColorTemp = 0;
    std::uint8_t lowPowerNumFramesBurst = 0;
    std::uint8_t lowPowerNumFramesDiscard = 0;
    bool enableHdr = false;
    std::vector<std::pair<std::string, std::string>> miscControls;

    CameraControl() = default;
    ~CameraControl() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::CameraControl; }

    /// True when the command's bit is set.
    bool hasCommand(Command command) const;

    CameraControl& setStartStreaming();
    CameraControl& setStopStreaming();
    /// True sets the still-capture bit, false clears it.
    CameraControl& setCaptureStill(bool capture);
    CameraControl& setManualFocus(std::uint8_t lensPosition);
    CameraControl& setManualFocusRaw(float lensPositionRaw);
    CameraControl& setAutoFocusTrigger();
    CameraControl& setAutoFocusMode(AutoFocusMode mode);
    CameraControl& setAutoFocusLensRange(std::int32_t infinityPosition, std::int32_t macroPosition);
    CameraControl& setAutoFocusRegion(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height);
    /// The region is given in an output image of the camera (pixels or normalized) and mapped
    /// to sensor pixels through that image's transformation. Throws std::invalid_argument for
    /// an empty region, a transformation without sizes or a region outside the source frame;
    /// the message is then unchanged.
    CameraControl& setAutoFocusRegion(const Rect& region, const ImgTransformation& transformation);
    CameraControl& setManualExposure(std::uint32_t exposureTimeUs, std::uint32_t sensitivityIso);
    CameraControl& setManualExposure(std::chrono::microseconds exposureTime, std::uint32_t sensitivityIso);
    CameraControl& setAutoExposureEnable();
    CameraControl& setAutoExposureLock(bool lock);
    CameraControl& setAutoExposureRegion(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height);
    /// Same mapping and failures as the Rect form of setAutoFocusRegion.
    CameraControl& setAutoExposureRegion(const Rect& region, const ImgTransformation& transformation);
    CameraControl& setAutoExposureCompensation(std::int32_t compensation);
    CameraControl& setAutoExposureLimit(std::uint32_t maxExposureTimeUs);
    CameraControl& setAutoExposureLimit(std::chrono::microseconds maxExposureTime);
    CameraControl& setAutoExposureMaxISO(std::uint32_t maxIso);
    CameraControl& setAntiBandingMode(AntiBandingMode mode);
    CameraControl& setAutoWhiteBalanceMode(AutoWhiteBalanceMode mode);
    CameraControl& setAutoWhiteBalanceLock(bool lock);
    CameraControl& setManualWhiteBalance(std::int32_t colorTemperatureK);
    CameraControl& setBrightness(std::int32_t value);
    CameraControl& setContrast(std::int32_t value);
    CameraControl& setSaturation(std::int32_t value);
    CameraControl& setSharpness(std::int32_t value);
    CameraControl& setLumaDenoise(std::int32_t value);
    CameraControl& setChromaDenoise(std::int32_t value);
    CameraControl& setSceneMode(SceneMode mode);
    CameraControl& setEffectMode(EffectMode mode);
    CameraControl& setCaptureIntent(CaptureIntent intent);
    CameraControl& setControlMode(ControlMode mode);
    CameraControl& setFrameSyncMode(FrameSyncMode mode);
    CameraControl& setExternalTrigger(std::int32_t numFramesBurst, std::int32_t numFramesDiscard);
    /// Strobe on the sensor's own line with the given active level.
    CameraControl& setStrobeSensor(std::int32_t activeLevel);
    CameraControl& setStrobeExternal(std::int32_t gpioNumber, std::int32_t activeLevel);
    /// Turns the strobe off; the line and level stay as they were.
    CameraControl& setStrobeDisable();
    CameraControl& setHdr(bool enable);

    /// Appends a free-form control; keys may repeat and keep their order.
    CameraControl& setMisc(std::string control, std::string value);
    /// The value as decimal text.
    CameraControl& setMisc(std::string control, int value);
    /// The value as "%f" text (six decimals).
    CameraControl& setMisc(std::string control, float value);
    void clearMiscControls();
    std::vector<std::pair<std::string, std::string>> getMiscControls() const;

    bool getCaptureStill() const;
    std::chrono::microseconds getExposureTime() const;
    std::int32_t getSensitivity() const;
    std::int32_t getLensPosition() const;
    float getLensPositionRaw() const;
    bool getHdr() const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(CameraControl, cmdMask, autoFocusMode, lensPosition, lensPositionRaw, lensPosAutoInfinity,
                     lensPosAutoMacro, expManual, aeRegion, afRegion, awbMode, sceneMode, antiBandingMode, aeLockMode,
                     awbLockMode, captureIntent, controlMode, effectMode, frameSyncMode, strobeConfig, strobeTimings,
                     aeMaxExposureTimeUs, aeMaxISO, expCompensation, brightness, contrast, saturation, sharpness,
                     lumaDenoise, chromaDenoise, wbColorTemp, lowPowerNumFramesBurst, lowPowerNumFramesDiscard,
                     enableHdr, miscControls)

private:
    CameraControl& setCommand(Command command);
};

}  // namespace tavk
