#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Run-time configuration of the GPU stereo engine; only the configuration travels.
class TAVK_API GPUStereoConfig : public Buffer {
public:
    std::uint8_t confidenceThreshold = 10;  ///< confidence threshold of the stereo matching, 0..255

    GPUStereoConfig() = default;
    ~GPUStereoConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::GPUStereoConfig; }

    /// Stored clamped to 0..255.
    GPUStereoConfig& setConfidenceThreshold(std::int32_t threshold);
    /// The stored threshold, 0..255.
    std::int32_t getConfidenceThreshold() const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(GPUStereoConfig, confidenceThreshold)
};

}  // namespace tavk
