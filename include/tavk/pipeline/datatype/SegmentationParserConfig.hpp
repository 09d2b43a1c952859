#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Run-time configuration of the segmentation parser: score threshold and the subsampling
/// step of its output mask. Only these two values travel.
class TAVK_API SegmentationParserConfig : public Buffer {
public:
    /// Lowest class score a pixel needs to be labelled; negative (the default) keeps every
    /// pixel's best class. NaN makes the parser refuse the configuration.
    float confidenceThreshold = -1.0f;
    /// Subsampling step of the output mask (1: every network output pixel); 0 is refused.
    std::uint32_t stepSize = 1;

    SegmentationParserConfig() = default;
    ~SegmentationParserConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::SegmentationParserConfig; }

    /// Sets `confidenceThreshold` (not checked here).
    void setConfidenceThreshold(float threshold);
    /// The score threshold.
    float getConfidenceThreshold() const;
    /// Sets `stepSize` (not checked here).
    void setStepSize(std::uint32_t step);
    /// The subsampling step of the output mask.
    std::uint32_t getStepSize() const;

    TAVK_MEMBER_LIST(SegmentationParserConfig, confidenceThreshold, stepSize)
};

}  // namespace tavk
