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
/// travels as absent and leaves the camera's value as it is. Only the settings travel.
class TAVK_API ThermalConfig : public Buffer {
public:
    enum class ThermalGainMode : std::int32_t { LOW = 0, HIGH = 1 };
    enum class ThermalImageOrientation : std::int32_t { Normal = 0, Mirror = 1, Flip = 2, MirrorFlip = 3 };

    struct ThermalAmbientParams {
        std::optional<std::uint16_t> distance;
        std::optional<std::uint16_t> reflectionTemperature;
        std::optional<std::uint16_t> atmosphericTemperature;
        std::optional<std::uint8_t> targetEmissivity;
        std::optional<std::uint8_t> atmosphericTransmittance;
        std::optional<ThermalGainMode> gainMode;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(ThermalAmbientParams, distance, reflectionTemperature, atmosphericTemperature,
                         targetEmissivity, atmosphericTransmittance, gainMode)
    };
    /// Flat-field correction.
    struct ThermalFFCParams {
        std::optional<bool> autoFFC;
        std::optional<std::uint16_t> minFFCInterval;
        std::optional<std::uint16_t> maxFFCInterval;
        std::optional<std::uint16_t> autoFFCTempThreshold;
        std::optional<bool> fallProtection;
        std::optional<std::uint16_t> minShutterInterval;
        std::optional<bool> closeManualShutter;
        std::optional<std::uint16_t> antiFallProtectionThresholdHighGainMode;
        std::optional<std::uint16_t> antiFallProtectionThresholdLowGainMode;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(ThermalFFCParams, autoFFC, minFFCInterval, maxFFCInterval, autoFFCTempThreshold,
                         fallProtection, minShutterInterval, closeManualShutter,
                         antiFallProtectionThresholdHighGainMode, antiFallProtectionThresholdLowGainMode)
    };
    struct ThermalImageParams {
        std::optional<std::uint8_t> timeNoiseFilterLevel;
        std::optional<std::uint8_t> spatialNoiseFilterLevel;
        std::optional<std::uint8_t> digitalDetailEnhanceLevel;
        std::optional<std::uint8_t> brightnessLevel;
        std::optional<std::uint8_t> contrastLevel;
        std::optional<ThermalImageOrientation> orientation;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(ThermalImageParams, timeNoiseFilterLevel, spatialNoiseFilterLevel, digitalDetailEnhanceLevel,
                         brightnessLevel, contrastLevel, orientation)
    };

    ThermalAmbientParams ambientParams;
    ThermalFFCParams ffcParams;
    ThermalImageParams imageParams;

    ThermalConfig() = default;
    ~ThermalConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ThermalConfig; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ThermalConfig, ambientParams, ffcParams, imageParams)
};

}  // namespace tavk
