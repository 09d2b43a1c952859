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
    float confidenceThreshold = -1.0f;
    std::uint32_t stepSize = 1;

    SegmentationParserConfig() = default;
    ~SegmentationParserConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::SegmentationParserConfig; }

    void setConfidenceThreshold(float threshold);
    float getConfidenceThreshold() const;
    void setStepSize(std::uint32_t step);
    std::uint32_t getStepSize() const;

    TAVK_MEMBER_LIST(SegmentationParserConfig, confidenceThreshold, stepSize)
};

}  // namespace tavk
