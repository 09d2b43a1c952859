#pragma once

#include "tavk/utility/Export.hpp"

#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Thresholds a detection parser applies while it runs.
class TAVK_API DetectionParserConfig : public Buffer {
public:
    float confidenceThreshold = 0.0f;
    float iouThreshold = 0.0f;

    DetectionParserConfig() = default;
    ~DetectionParserConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::DetectionParserConfig; }

    DetectionParserConfig& setConfidenceThreshold(float threshold);
    float getConfidenceThreshold() const;
    DetectionParserConfig& setIouThreshold(float threshold);
    float getIouThreshold() const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(DetectionParserConfig, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem,
                     confidenceThreshold, iouThreshold)
};

}  // namespace tavk
