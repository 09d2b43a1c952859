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
    /// Output unit of the depth frames.
    struct AlgorithmControl {
        LengthUnit depthUnit = LengthUnit::MILLIMETER;  ///< Unit of the depth values; millimetres by default.
        /// Depth units per metre when `depthUnit` is CUSTOM (1000 gives millimetres).
        float customDepthUnitMultiplier = 1000.0f;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(AlgorithmControl, depthUnit, customDepthUnitMultiplier)
    };
    /// Filtering the device applies to the network's depth.
    struct PostProcessing {
        std::uint8_t confidenceThreshold = 125;            ///< Confidence threshold, 0..255.
        std::uint8_t edgeThreshold = 10;                   ///< Edge threshold, 0..255.
        filters::params::ThresholdFilter thresholdFilter;  ///< Depth range kept (default 0..65535).
        filters::params::TemporalFilter temporalFilter;    ///< Temporal smoothing (off by default).
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(PostProcessing, confidenceThreshold, edgeThreshold, thresholdFilter, temporalFilter)
    };

    AlgorithmControl algorithmControl;  ///< Output unit.
    PostProcessing postProcessing;      ///< Thresholds and filters.

    NeuralDepthConfig() = default;
    ~NeuralDepthConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::NeuralDepthConfig; }

    /// Sets the unit of the depth values.
    NeuralDepthConfig& setDepthUnit(LengthUnit unit);
    /// The unit of the depth values.
    LengthUnit getDepthUnit() const;
    /// Sets the depth units per metre used when the unit is CUSTOM.
    NeuralDepthConfig& setCustomDepthUnitMultiplier(float multiplier);
    /// The depth units per metre used when the unit is CUSTOM.
    float getCustomDepthUnitMultiplier() const;
    /// Sets the confidence threshold, 0..255.
    NeuralDepthConfig& setConfidenceThreshold(std::uint8_t threshold);
    /// The confidence threshold, 0..255.
    std::uint8_t getConfidenceThreshold() const;
    /// Sets the edge threshold, 0..255.
    NeuralDepthConfig& setEdgeThreshold(std::uint8_t threshold);
    /// The edge threshold, 0..255.
    std::uint8_t getEdgeThreshold() const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(NeuralDepthConfig, algorithmControl, postProcessing)
};

}  // namespace tavk
