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
    /// Bit numbers of `cmdMask` (bit 0 is the least significant); each names the setter that sets it
    /// and the members that setter writes. Bits not listed are never set by the library.
    enum class Command : std::uint8_t {
        START_STREAM = 1,            ///< start the camera's stream (`setStartStreaming`)
        STOP_STREAM = 2,             ///< stop the camera's stream (`setStopStreaming`)
        STILL_CAPTURE = 3,           ///< capture one still image (`setCaptureStill`)
        MOVE_LENS = 4,               ///< move the lens to `lensPosition` (`setManualFocus`)
        AF_TRIGGER = 5,              ///< start one auto-focus scan (`setAutoFocusTrigger`)
        AE_MANUAL = 6,               ///< manual exposure from `expManual` (`setManualExposure`)
        AE_AUTO = 7,                 ///< back to auto-exposure (`setAutoExposureEnable`)
        AWB_MODE = 8,                ///< white-balance mode `awbMode` (`setAutoWhiteBalanceMode`)
        SCENE_MODE = 9,              ///< scene mode `sceneMode` (`setSceneMode`)
        ANTIBANDING_MODE = 10,       ///< anti-banding mode `antiBandingMode` (`setAntiBandingMode`)
        EXPOSURE_COMPENSATION = 11,  ///< auto-exposure compensation `expCompensation` (`setAutoExposureCompensation`)
        AE_LOCK = 13,                ///< auto-exposure lock `aeLockMode` (`setAutoExposureLock`)
        AE_LIMIT = 14,               ///< auto-exposure time limit `aeMaxExposureTimeUs` (`setAutoExposureLimit`)
        AWB_LOCK = 16,               ///< white-balance lock `awbLockMode` (`setAutoWhiteBalanceLock`)
        CAPTURE_INTENT = 17,         ///< capture intent `captureIntent` (`setCaptureIntent`)
        CONTROL_MODE = 18,           ///< control mode `controlMode` (`setControlMode`)
        EFFECT_MODE = 24,            ///< effect mode `effectMode` (`setEffectMode`)
        AF_MODE = 26,                ///< auto-focus mode `autoFocusMode` (`setAutoFocusMode`)
        SATURATION = 28,             ///< saturation `saturation` (`setSaturation`)
        BRIGHTNESS = 31,             ///< brightness `brightness` (`setBrightness`)
        SHARPNESS = 35,              ///< sharpness `sharpness` (`setSharpness`)
        CONTRAST = 44,               ///< contrast `contrast` (`setContrast`)
        AE_REGION = 45,              ///< auto-exposure region `aeRegion` (`setAutoExposureRegion`)
        AF_REGION = 46,              ///< auto-focus region `afRegion` (`setAutoFocusRegion`)
        LUMA_DENOISE = 47,           ///< luma denoise `lumaDenoise` (`setLumaDenoise`)
        CHROMA_DENOISE = 48,         ///< chroma denoise `chromaDenoise` (`setChromaDenoise`)
        WB_COLOR_TEMP = 49,          ///< manual white balance `wbColorTemp` (`setManualWhiteBalance`)
        EXTERNAL_TRIGGER = 50,       ///< external-trigger framing (`setExternalTrigger`)
        AF_LENS_RANGE = 51,          ///< auto-focus lens range (`setAutoFocusLensRange`)
        FRAME_SYNC = 52,             ///< frame synchronisation `frameSyncMode` (`setFrameSyncMode`)
        STROBE_CONFIG = 53,          ///< strobe output `strobeConfig` (the three strobe setters)
        MOVE_LENS_RAW = 55,          ///< move the lens to `lensPositionRaw` (`setManualFocusRaw`)
        HDR = 56,                    ///< high dynamic range `enableHdr` (`setHdr`)
        AE_MAX_ISO = 57,             ///< auto-exposure sensitivity limit `aeMaxISO` (`setAutoExposureMaxISO`)
    };

    /// Auto-focus mode codes (`setAutoFocusMode`); the device interprets them.
    enum class AutoFocusMode : std::uint8_t {
        OFF = 0,                 ///< no auto-focus: the lens moves only on manual focus commands
        AUTO = 1,                ///< one focus scan on each `setAutoFocusTrigger`
        MACRO = 2,               ///< one focus scan per trigger, tuned for close objects
        CONTINUOUS_VIDEO = 3,    ///< focus follows the scene continuously, smoothly for video (the default)
        CONTINUOUS_PICTURE = 4,  ///< focus follows the scene continuously, quickly for stills
        EDOF = 5                 ///< extended depth of field, no lens movement
    };
    /// Auto-white-balance mode codes (`setAutoWhiteBalanceMode`); the device interprets them.
    enum class AutoWhiteBalanceMode : std::uint8_t {
        OFF = 0,               ///< no automatic white balance
        AUTO = 1,              ///< automatic white balance
        INCANDESCENT = 2,      ///< tuned for incandescent light
        FLUORESCENT = 3,       ///< tuned for fluorescent light
        WARM_FLUORESCENT = 4,  ///< tuned for warm fluorescent light
        DAYLIGHT = 5,          ///< tuned for daylight
        CLOUDY_DAYLIGHT = 6,   ///< tuned for cloudy daylight
        TWILIGHT = 7,          ///< tuned for twilight
        SHADE = 8              ///< tuned for shade
    };
    /// Scene mode codes (`setSceneMode`); the device interprets them.
    enum class SceneMode : std::uint8_t {
        UNSUPPORTED = 0,     ///< no scene mode (the default)
        FACE_PRIORITY = 1,   ///< favour faces
        ACTION = 2,          ///< fast-moving subjects
        PORTRAIT = 3,        ///< portraits
        LANDSCAPE = 4,       ///< distant landscapes
        NIGHT = 5,           ///< low light
        NIGHT_PORTRAIT = 6,  ///< portraits in low light
        THEATRE = 7,         ///< dim indoor stages
        BEACH = 8,           ///< bright beaches
        SNOW = 9,            ///< bright snow
        SUNSET = 10,         ///< sunsets
        STEADYPHOTO = 11,    ///< reduce blur from camera shake
        FIREWORKS = 12,      ///< fireworks
        SPORTS = 13,         ///< sports
        PARTY = 14,          ///< indoor parties
        CANDLELIGHT = 15,    ///< candle light
        BARCODE = 16         ///< barcode reading
    };
    /// Anti-banding (flicker) mode codes (`setAntiBandingMode`); the device interprets them.
    enum class AntiBandingMode : std::uint8_t {
        OFF = 0,          ///< no flicker compensation (the default)
        MAINS_50_HZ = 1,  ///< compensate 50 Hz mains lighting
        MAINS_60_HZ = 2,  ///< compensate 60 Hz mains lighting
        AUTO = 3          ///< detect the mains frequency
    };
    /// Capture intent codes (`setCaptureIntent`); the device interprets them.
    enum class CaptureIntent : std::uint8_t {
        CUSTOM = 0,           ///< no particular use (the default)
        PREVIEW = 1,          ///< preview stream
        STILL_CAPTURE = 2,    ///< still images
        VIDEO_RECORD = 3,     ///< video recording
        VIDEO_SNAPSHOT = 4,   ///< stills taken while recording video
        ZERO_SHUTTER_LAG = 5  ///< stills with minimal shutter lag
    };
    /// Control mode codes (`setControlMode`); the device interprets them.
    enum class ControlMode : std::uint8_t {
        OFF = 0,            ///< no automatic control (the default)
        AUTO = 1,           ///< automatic control by the individual auto modes
        USE_SCENE_MODE = 2  ///< automatic control by `sceneMode`
    };
    /// Colour effect codes (`setEffectMode`); the device interprets them.
    enum class EffectMode : std::uint8_t {
        OFF = 0,         ///< no effect (the default)
        MONO = 1,        ///< monochrome
        NEGATIVE = 2,    ///< inverted colours
        SOLARIZE = 3,    ///< solarized
        SEPIA = 4,       ///< sepia
        POSTERIZE = 5,   ///< posterized
        WHITEBOARD = 6,  ///< whiteboard
        BLACKBOARD = 7,  ///< blackboard
        AQUA = 8         ///< aqua
    };
    /// Frame synchronisation mode codes (`setFrameSyncMode`); NO_CHANGE (-1) leaves the sensor's
    /// frame synchronisation as it is.
    enum class FrameSyncMode : std::int8_t {
        NO_CHANGE = -1,  ///< keep the current setting (the default)
        OFF = 0,         ///< free-running, no synchronisation
        OUTPUT = 1,      ///< this sensor drives the synchronisation signal
        INPUT = 2        ///< this sensor follows the synchronisation signal
    };

    /// Manual exposure (`setManualExposure`).
    struct ManualExposureParams {
        std::uint32_t exposureTimeUs = 0;   ///< exposure time, microseconds
        std::uint32_t sensitivityIso = 0;   ///< sensitivity, ISO
        std::uint32_t frameDurationUs = 0;  ///< frame duration, microseconds; `setManualExposure` writes 0
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(ManualExposureParams, exposureTimeUs, sensitivityIso, frameDurationUs)
    };
    /// A region in pixels of the sensor's full frame.
    struct RegionParams {
        std::uint16_t x = 0;         ///< left edge, pixels
        std::uint16_t y = 0;         ///< top edge, pixels
        std::uint16_t width = 0;     ///< width, pixels
        std::uint16_t height = 0;    ///< height, pixels
        std::uint32_t priority = 0;  ///< region priority; the region setters write 1
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(RegionParams, x, y, width, height, priority)
    };
    /// Strobe output (`setStrobeSensor`, `setStrobeExternal`, `setStrobeDisable`).
    struct StrobeConfig {
        std::uint8_t enable = 0;       ///< 1 turns the strobe on, 0 off
        std::uint8_t activeLevel = 0;  ///< output level of the line while the strobe is active
        /// -1 is the sensor's own strobe line.
        std::int8_t gpioNumber = 0;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(StrobeConfig, enable, activeLevel, gpioNumber)
    };
    /// Strobe timing; no setter writes it, it travels as stored.
    struct StrobeTimings {
        std::int32_t exposureBeginOffsetUs = 0;  ///< strobe start relative to exposure start, microseconds
        std::int32_t exposureEndOffsetUs = 0;    ///< strobe end relative to exposure end, microseconds
        std::uint32_t durationUs = 0;            ///< strobe duration, microseconds
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(StrobeTimings, exposureBeginOffsetUs, exposureEndOffsetUs, durationUs)
    };

    // Every member has a defined value, so an untouched field never travels as garbage.
    std::uint64_t cmdMask = 0;  ///< the commands to execute: bit n set for `Command` n
    AutoFocusMode autoFocusMode = AutoFocusMode::CONTINUOUS_VIDEO;  ///< auto-focus mode (AF_MODE)
    std::uint8_t lensPosition = 0;                                  ///< manual lens position, 0..255 (MOVE_LENS)
    float lensPositionRaw = 0.0f;          ///< manual lens position as the device's raw value (MOVE_LENS_RAW)
    std::uint8_t lensPosAutoInfinity = 0;  ///< infinity end of the auto-focus lens range (AF_LENS_RANGE)
    std::uint8_t lensPosAutoMacro = 0;     ///< macro end of the auto-focus lens range (AF_LENS_RANGE)
    ManualExposureParams expManual;        ///< manual exposure (AE_MANUAL)
    RegionParams aeRegion;                 ///< auto-exposure region (AE_REGION)
    RegionParams afRegion;                 ///< auto-focus region (AF_REGION)
    AutoWhiteBalanceMode awbMode = AutoWhiteBalanceMode::OFF;  ///< white-balance mode (AWB_MODE)
    SceneMode sceneMode = SceneMode::UNSUPPORTED;              ///< scene mode (SCENE_MODE)
    AntiBandingMode antiBandingMode = AntiBandingMode::OFF;    ///< anti-banding mode (ANTIBANDING_MODE)
    bool aeLockMode = false;                                   ///< true locks auto-exposure (AE_LOCK)
    bool awbLockMode = false;                                  ///< true locks auto-white-balance (AWB_LOCK)
    CaptureIntent captureIntent = CaptureIntent::CUSTOM;       ///< capture intent (CAPTURE_INTENT)
    ControlMode controlMode = ControlMode::OFF;                ///< control mode (CONTROL_MODE)
    EffectMode effectMode = EffectMode::OFF;                   ///< colour effect (EFFECT_MODE)
    FrameSyncMode frameSyncMode = FrameSyncMode::NO_CHANGE;    ///< frame synchronisation (FRAME_SYNC)
    StrobeConfig strobeConfig;                                 ///< strobe output (STROBE_CONFIG)
    StrobeTimings strobeTimings;                               ///< strobe timing; no setter writes it
    std::uint32_t aeMaxExposureTimeUs = 0;                     ///< auto-exposure time limit, microseconds (AE_LIMIT)
    std::uint32_t aeMaxISO = 0;                                ///< auto-exposure sensitivity limit, ISO (AE_MAX_ISO)
    std::int8_t expCompensation = 0;                           ///< auto-exposure compensation (EXPOSURE_COMPENSATION)
    std::int8_t brightness = 0;                                ///< brightness level (BRIGHTNESS)
    std::int8_t contrast = 0;                                  ///< contrast level (CONTRAST)
    std::int8_t saturation = 0;                                ///< saturation level (SATURATION)
    std::uint8_t sharpness = 0;                                ///< sharpness level (SHARPNESS)
    std::uint8_t lumaDenoise = 0;                              ///< luma denoise strength (LUMA_DENOISE)
    std::uint8_t chromaDenoise = 0;                            ///< chroma denoise strength (CHROMA_DENOISE)
    std::uint16_t wbColorTemp = 0;              ///< manual white-balance colour temperature, kelvin (WB_COLOR_TEMP)
    std::uint8_t lowPowerNumFramesBurst = 0;    ///< frames captured per external trigger (EXTERNAL_TRIGGER)
    std::uint8_t lowPowerNumFramesDiscard = 0;  ///< frames discarded per external trigger (EXTERNAL_TRIGGER)
    bool enableHdr = false;                     ///< high dynamic range on (HDR)
    /// Free-form controls as (name, value) text pairs for the camera driver, in insertion order;
    /// no command bit.
    std::vector<std::pair<std::string, std::string>> miscControls;

    /// An empty message: no command bit set, the defaults above.
    CameraControl() = default;
    ~CameraControl() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::CameraControl; }

    /// True when the command's bit is set.
    bool hasCommand(Command command) const;

    // Every setter below sets its command's bit, stores its arguments truncated to their
    // member's width and returns this message, so calls chain.

    /// Starts the camera's stream (START_STREAM).
    CameraControl& setStartStreaming();
    /// Stops the camera's stream (STOP_STREAM).
    CameraControl& setStopStreaming();
    /// True sets the still-capture bit, false clears it.
    CameraControl& setCaptureStill(bool capture);
    /// Moves the lens to a position 0..255 and holds it there (MOVE_LENS, `lensPosition`).
    CameraControl& setManualFocus(std::uint8_t lensPosition);
    /// Moves the lens to a position given as the device's raw value (MOVE_LENS_RAW, `lensPositionRaw`).
    CameraControl& setManualFocusRaw(float lensPositionRaw);
    /// Starts one auto-focus scan (AF_TRIGGER).
    CameraControl& setAutoFocusTrigger();
    /// Sets the auto-focus mode (AF_MODE).
    CameraControl& setAutoFocusMode(AutoFocusMode mode);
    /// Limits the auto-focus scan to a lens range (AF_LENS_RANGE); each end is stored as its low 8 bits.
    /// @param infinityPosition lens position of the infinity end
    /// @param macroPosition lens position of the macro end
    CameraControl& setAutoFocusLensRange(std::int32_t infinityPosition, std::int32_t macroPosition);
    /// Sets the auto-focus region in pixels of the sensor's full frame, priority 1 (AF_REGION).
    CameraControl& setAutoFocusRegion(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height);
    /// The region is given in an output image of the camera (pixels or normalized) and mapped
    /// to sensor pixels through that image's transformation. Throws std::invalid_argument for
    /// an empty region, a transformation without sizes or a region outside the source frame;
    /// the message is then unchanged.
    CameraControl& setAutoFocusRegion(const Rect& region, const ImgTransformation& transformation);
    /// Manual exposure (AE_MANUAL): exposure time in microseconds (low 32 bits) and sensitivity in ISO;
    /// the frame duration is written as 0.
    CameraControl& setManualExposure(std::uint32_t exposureTimeUs, std::uint32_t sensitivityIso);
    /// Manual exposure with the exposure time as a duration; otherwise as the microsecond form.
    CameraControl& setManualExposure(std::chrono::microseconds exposureTime, std::uint32_t sensitivityIso);
    /// Returns the camera to auto-exposure (AE_AUTO).
    CameraControl& setAutoExposureEnable();
    /// True locks auto-exposure at its current values, false releases it (AE_LOCK).
    CameraControl& setAutoExposureLock(bool lock);
    /// Sets the auto-exposure region in pixels of the sensor's full frame, priority 1 (AE_REGION).
    CameraControl& setAutoExposureRegion(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height);
    /// Same mapping and failures as the Rect form of setAutoFocusRegion.
    CameraControl& setAutoExposureRegion(const Rect& region, const ImgTransformation& transformation);
    /// Auto-exposure compensation, stored as its low 8 bits (EXPOSURE_COMPENSATION).
    CameraControl& setAutoExposureCompensation(std::int32_t compensation);
    /// Longest exposure time auto-exposure may choose, microseconds (AE_LIMIT).
    CameraControl& setAutoExposureLimit(std::uint32_t maxExposureTimeUs);
    /// Longest exposure time auto-exposure may choose, as a duration (AE_LIMIT; low 32 bits of its microseconds).
    CameraControl& setAutoExposureLimit(std::chrono::microseconds maxExposureTime);
    /// Highest sensitivity, ISO, auto-exposure may choose (AE_MAX_ISO).
    CameraControl& setAutoExposureMaxISO(std::uint32_t maxIso);
    /// Sets the anti-banding mode (ANTIBANDING_MODE).
    CameraControl& setAntiBandingMode(AntiBandingMode mode);
    /// Sets the white-balance mode (AWB_MODE).
    CameraControl& setAutoWhiteBalanceMode(AutoWhiteBalanceMode mode);
    /// True locks auto-white-balance at its current values, false releases it (AWB_LOCK).
    CameraControl& setAutoWhiteBalanceLock(bool lock);
    /// Manual white balance at a colour temperature in kelvin, stored as its low 16 bits (WB_COLOR_TEMP):
    /// 70000 is stored as 4464.
    CameraControl& setManualWhiteBalance(std::int32_t colorTemperatureK);
    /// Brightness level, stored as its low 8 bits, signed (BRIGHTNESS): 200 is stored as -56.
    CameraControl& setBrightness(std::int32_t value);
    /// Contrast level, stored as its low 8 bits, signed (CONTRAST).
    CameraControl& setContrast(std::int32_t value);
    /// Saturation level, stored as its low 8 bits, signed (SATURATION).
    CameraControl& setSaturation(std::int32_t value);
    /// Sharpness level, stored as its low 8 bits, unsigned (SHARPNESS).
    CameraControl& setSharpness(std::int32_t value);
    /// Luma denoise strength, stored as its low 8 bits, unsigned (LUMA_DENOISE).
    CameraControl& setLumaDenoise(std::int32_t value);
    /// Chroma denoise strength, stored as its low 8 bits, unsigned (CHROMA_DENOISE).
    CameraControl& setChromaDenoise(std::int32_t value);
    /// Sets the scene mode (SCENE_MODE).
    CameraControl& setSceneMode(SceneMode mode);
    /// Sets the colour effect (EFFECT_MODE).
    CameraControl& setEffectMode(EffectMode mode);
    /// Sets the capture intent (CAPTURE_INTENT).
    CameraControl& setCaptureIntent(CaptureIntent intent);
    /// Sets the control mode (CONTROL_MODE).
    CameraControl& setControlMode(ControlMode mode);
    /// Sets the frame synchronisation mode (FRAME_SYNC).
    CameraControl& setFrameSyncMode(FrameSyncMode mode);
    /// External-trigger framing (EXTERNAL_TRIGGER); each count is stored as its low 8 bits.
    /// @param numFramesBurst frames captured per trigger
    /// @param numFramesDiscard frames discarded per trigger
    CameraControl& setExternalTrigger(std::int32_t numFramesBurst, std::int32_t numFramesDiscard);
    /// Strobe on the sensor's own line with the given active level.
    CameraControl& setStrobeSensor(std::int32_t activeLevel);
    /// Strobe on a GPIO line (STROBE_CONFIG): enable 1, the line and level stored as their low 8 bits.
    /// @param gpioNumber the GPIO line driving the strobe
    /// @param activeLevel the line's level while the strobe is active
    CameraControl& setStrobeExternal(std::int32_t gpioNumber, std::int32_t activeLevel);
    /// Turns the strobe off; the line and level stay as they were.
    CameraControl& setStrobeDisable();
    /// Turns high dynamic range on or off (HDR).
    CameraControl& setHdr(bool enable);

    /// Appends a free-form control; keys may repeat and keep their order.
    CameraControl& setMisc(std::string control, std::string value);
    /// The value as decimal text.
    CameraControl& setMisc(std::string control, int value);
    /// The value as "%f" text (six decimals).
    CameraControl& setMisc(std::string control, float value);
    /// Empties the free-form control list.
    void clearMiscControls();
    /// A copy of the free-form controls, (name, value) in insertion order.
    std::vector<std::pair<std::string, std::string>> getMiscControls() const;

    /// True when the still-capture bit is set.
    bool getCaptureStill() const;
    /// The manual exposure time stored by `setManualExposure`.
    std::chrono::microseconds getExposureTime() const;
    /// The manual sensitivity, ISO, stored by `setManualExposure`.
    std::int32_t getSensitivity() const;
    /// The manual lens position 0..255 stored by `setManualFocus`.
    std::int32_t getLensPosition() const;
    /// The raw manual lens position stored by `setManualFocusRaw`.
    float getLensPositionRaw() const;
    /// The HDR flag stored by `setHdr`.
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
