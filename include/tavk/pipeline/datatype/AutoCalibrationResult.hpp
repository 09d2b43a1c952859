#pragma once

#include <string>

#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Outcome of one automatic calibration run.
class AutoCalibrationResult : public Buffer {
public:
    double dataConfidence = 0.0;
    double calibrationConfidence = 0.0;
    bool passed = false;
    CalibrationHandler calibration;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::AutoCalibrationResult; }
    std::string str() const;

    TAVK_MEMBER_LIST(AutoCalibrationResult, dataConfidence, calibrationConfidence, passed, calibration)
};

}  // namespace tavk
