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
    float confidenceThreshold = 0.0f;  ///< lowest confidence of a detection the parser keeps
    float iouThreshold = 0.0f;         ///< overlap (IoU) above which non-maximum suppression drops a detection

    DetectionParserConfig() = default;
    ~DetectionParserConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::DetectionParserConfig; }

    /// Sets `confidenceThreshold` unchecked; returns this configuration.
    DetectionParserConfig& setConfidenceThreshold(float threshold);
    /// Lowest confidence of a detection the parser keeps.
    float getConfidenceThreshold() const;
    /// Sets `iouThreshold` unchecked; returns this configuration.
    DetectionParserConfig& setIouThreshold(float threshold);
    /// Overlap threshold of non-maximum suppression.
    float getIouThreshold() const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(DetectionParserConfig, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem,
                     confidenceThreshold, iouThreshold)
};

}  // namespace tavk
