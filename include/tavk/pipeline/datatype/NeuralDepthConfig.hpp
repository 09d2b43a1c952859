#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/common/LengthUnit.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/FilterParams.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Run-time configuration of the neural-network depth engine; only the configuration travels.
class TAVK_API NeuralDepthConfig : public Buffer {
public:
    struct AlgorithmControl {
        LengthUnit depthUnit = LengthUnit::MILLIMETER;
        float customDepthUnitMultiplier = 1000.0f;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(AlgorithmControl, depthUnit, customDepthUnitMultiplier)
    };
    struct PostProcessing {
        std::uint8_t confidenceThreshold = 125;
        std::uint8_t edgeThreshold = 10;
        filters::params::ThresholdFilter thresholdFilter;
        filters::params::TemporalFilter temporalFilter;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(PostProcessing, confidenceThreshold, edgeThreshold, thresholdFilter, temporalFilter)
    };

    AlgorithmControl algorithmControl;
    PostProcessing postProcessing;

    NeuralDepthConfig() = default;
    ~NeuralDepthConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::NeuralDepthConfig; }

    NeuralDepthConfig& setDepthUnit(LengthUnit unit);
    LengthUnit getDepthUnit() const;
    NeuralDepthConfig& setCustomDepthUnitMultiplier(float multiplier);
    float getCustomDepthUnitMultiplier() const;
    NeuralDepthConfig& setConfidenceThreshold(std::uint8_t threshold);
    std::uint8_t getConfidenceThreshold() const;
    NeuralDepthConfig& setEdgeThreshold(std::uint8_t threshold);
    std::uint8_t getEdgeThreshold() const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(NeuralDepthConfig, algorithmControl, postProcessing)
};

}  // namespace tavk
