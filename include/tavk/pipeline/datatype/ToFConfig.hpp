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
    enum class Profile : std::uint32_t { FAR_RANGE = 0, BALANCED = 1, CLOSE_RANGE = 2 };

    Profile profile = Profile::BALANCED;
    filters::params::MedianFilter median = filters::params::MedianFilter::MEDIAN_OFF;
    bool enablePhaseShuffleTemporalFilter = true;
    bool enableBurstMode = false;
    bool enableDistortionCorrection = true;
    std::optional<bool> enableFPPNCorrection;
    std::optional<bool> enableOpticalCorrection;
    std::optional<bool> enableTemperatureCorrection;
    std::optional<bool> enableWiggleCorrection;
    std::optional<bool> enablePhaseUnwrapping;
    std::int32_t phaseUnwrappingLevel = 4;
    std::uint16_t phaseUnwrapErrorThreshold = 100;
    bool enableIntermediateDepth = true;

    ToFConfig() = default;
    ~ToFConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ToFConfig; }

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
