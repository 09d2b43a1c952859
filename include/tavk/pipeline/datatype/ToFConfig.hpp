#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/FilterParams.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Run-time configuration of a time-of-flight sensor pipeline. An empty optional leaves the
/// choice to the device. Only the configuration travels.
class TAVK_API ToFConfig : public Buffer {
public:
    /// Operating profile of the sensor; setProfilePreset also sets the matching error threshold.
    enum class Profile : std::uint32_t {
        FAR_RANGE = 0,   ///< Longest range (phase-unwrap error threshold 50).
        BALANCED = 1,    ///< Between range and precision (threshold 75); the default profile.
        CLOSE_RANGE = 2  ///< Short range (threshold 130).
    };

    Profile profile = Profile::BALANCED;  ///< Operating profile.
    /// Median filter over the depth (off by default).
    filters::params::MedianFilter median = filters::params::MedianFilter::MEDIAN_OFF;
    bool enablePhaseShuffleTemporalFilter = true;     ///< Temporal filter over phase-shuffled frames.
    bool enableBurstMode = false;                     ///< Burst capture mode.
    bool enableDistortionCorrection = true;           ///< Lens distortion correction of the depth.
    std::optional<bool> enableFPPNCorrection;         ///< Fixed-pattern phase noise correction; empty: device's choice.
    std::optional<bool> enableOpticalCorrection;      ///< Optical correction; empty: device's choice.
    std::optional<bool> enableTemperatureCorrection;  ///< Temperature correction; empty: device's choice.
    std::optional<bool> enableWiggleCorrection;       ///< Wiggle (non-linearity) correction; empty: device's choice.
    std::optional<bool> enablePhaseUnwrapping;        ///< Phase unwrapping; empty: device's choice.
    std::int32_t phaseUnwrappingLevel = 4;            ///< Phase unwrapping level (default 4).
    std::uint16_t phaseUnwrapErrorThreshold = 100;    ///< Error threshold of the phase unwrapping.
    bool enableIntermediateDepth = true;              ///< Produce the intermediate depth too.

    ToFConfig() = default;
    ~ToFConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ToFConfig; }

    /// Sets the median filter.
    ToFConfig& setMedianFilter(filters::params::MedianFilter value);
    /// Stores the profile and the phase-unwrapping error threshold that goes with it (50, 75
    /// or 130); an unknown profile keeps the threshold.
    void setProfilePreset(Profile value);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ToFConfig, profile, median, enablePhaseShuffleTemporalFilter, enableBurstMode,
                     enableDistortionCorrection, enableFPPNCorrection, enableOpticalCorrection,
                     enableTemperatureCorrection, enableWiggleCorrection, enablePhaseUnwrapping, phaseUnwrappingLevel,
                     phaseUnwrapErrorThreshold, enableIntermediateDepth)
};

}  // namespace tavk
