#pragma once

#include "tavk/utility/Export.hpp"

#include <string>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Two confidence figures of the self-calibration node.
class TAVK_API CalibrationMetrics : public Buffer {
public:
    /// How well the calibration explains the collected matches, 0 (not at all) to 1; 0 when it could not be
    /// computed.
    double calibrationConfidence = 0.0;
    /// How far the collected matches can be trusted to calibrate from, 0 to 1; 0 when it could not be computed.
    double dataConfidence = 0.0;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::CalibrationMetrics; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(CalibrationMetrics, calibrationConfidence, dataConfidence)
};

}  // namespace tavk
