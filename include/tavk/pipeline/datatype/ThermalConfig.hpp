#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Run-time configuration of a thermal camera. Every setting is optional: an empty one
/// travels as absent and leaves the camera's value as it is. Only the settings travel. Values
/// are passed to the camera unchanged, in its own units and ranges; nothing is checked here.
class TAVK_API ThermalConfig : public Buffer {
public:
    /// Sensor gain: the temperature span measured.
    enum class ThermalGainMode : std::int32_t {
        LOW = 0,  ///< Low gain: the wider temperature range.
        HIGH = 1  ///< High gain: the narrower range, at higher sensitivity.
    };
    /// How the image is turned before it is sent.
    enum class ThermalImageOrientation : std::int32_t {
        Normal = 0,     ///< As the sensor sees it.
        Mirror = 1,     ///< Mirrored left to right.
        Flip = 2,       ///< Flipped top to bottom.
        MirrorFlip = 3  ///< Mirrored and flipped (turned by 180 degrees).
    };

    /// Scene conditions the camera's temperature measurement corrects for.
    struct ThermalAmbientParams {
        std::optional<std::uint16_t> distance;  ///< Distance to the target.
        /// Temperature of the surroundings the target reflects.
        std::optional<std::uint16_t> reflectionTemperature;
        std::optional<std::uint16_t> atmosphericTemperature;   ///< Temperature of the air between camera and target.
        std::optional<std::uint8_t> targetEmissivity;          ///< Emissivity of the target's surface.
        std::optional<std::uint8_t> atmosphericTransmittance;  ///< Transmittance of the air between camera and target.
        std::optional<ThermalGainMode> gainMode;               ///< Sensor gain mode.
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(ThermalAmbientParams, distance, reflectionTemperature, atmosphericTemperature,
                         targetEmissivity, atmosphericTransmittance, gainMode)
    };
    /// Flat-field correction.
    struct ThermalFFCParams {
        std::optional<bool> autoFFC;                        ///< Run flat-field correction automatically.
        std::optional<std::uint16_t> minFFCInterval;        ///< Shortest time between automatic corrections.
        std::optional<std::uint16_t> maxFFCInterval;        ///< Longest time between automatic corrections.
        std::optional<std::uint16_t> autoFFCTempThreshold;  ///< Sensor temperature change that triggers a correction.
        std::optional<bool> fallProtection;                 ///< Anti-fall protection of the camera.
        std::optional<std::uint16_t> minShutterInterval;    ///< Shortest time between shutter closings.
        std::optional<bool> closeManualShutter;             ///< Close the shutter manually.
        /// Anti-fall protection threshold in high gain mode.
        std::optional<std::uint16_t> antiFallProtectionThresholdHighGainMode;
        /// Anti-fall protection threshold in low gain mode.
        std::optional<std::uint16_t> antiFallProtectionThresholdLowGainMode;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(ThermalFFCParams, autoFFC, minFFCInterval, maxFFCInterval, autoFFCTempThreshold,
                         fallProtection, minShutterInterval, closeManualShutter,
                         antiFallProtectionThresholdHighGainMode, antiFallProtectionThresholdLowGainMode)
    };
    /// Image processing of the camera.
    struct ThermalImageParams {
        std::optional<std::uint8_t> timeNoiseFilterLevel;       ///< Strength of the temporal noise filter.
        std::optional<std::uint8_t> spatialNoiseFilterLevel;    ///< Strength of the spatial noise filter.
        std::optional<std::uint8_t> digitalDetailEnhanceLevel;  ///< Strength of the detail enhancement.
        std::optional<std::uint8_t> brightnessLevel;            ///< Image brightness level.
        std::optional<std::uint8_t> contrastLevel;              ///< Image contrast level.
        std::optional<ThermalImageOrientation> orientation;     ///< Image orientation.
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(ThermalImageParams, timeNoiseFilterLevel, spatialNoiseFilterLevel, digitalDetailEnhanceLevel,
                         brightnessLevel, contrastLevel, orientation)
    };

    ThermalAmbientParams ambientParams;  ///< Scene conditions.
    ThermalFFCParams ffcParams;          ///< Flat-field correction.
    ThermalImageParams imageParams;      ///< Image processing.

    ThermalConfig() = default;
    ~ThermalConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ThermalConfig; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ThermalConfig, ambientParams, ffcParams, imageParams)
};

}  // namespace tavk
