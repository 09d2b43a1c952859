#pragma once

#include "tavk/utility/Export.hpp"

#include <string>
#include <utility>

#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Outcome of one automatic calibration run.
class TAVK_API AutoCalibrationResult : public Buffer {
public:
    double dataConfidence = 0.0;         ///< confidence in the validation data; 0 when not measured
    double calibrationConfidence = 0.0;  ///< confidence in the calibration; 0 when not measured
    /// A calibration was applied in this run.
    bool passed = false;
    /// The applied calibration, or the one held when the run gave up.
    CalibrationHandler calibration;
    /// Why a run gave up, or what it left undone (an applied calibration not flashed). Filled on
    /// the host for the application's queue only: it is not in the member list, so no
    /// serialized form carries it.
    std::string info;

    AutoCalibrationResult() = default;
    /// A result of the given figures and calibration; `info` stays empty.
    AutoCalibrationResult(double dataConfidence, double calibrationConfidence, bool passed,
                          CalibrationHandler calibration)
        : dataConfidence(dataConfidence),
          calibrationConfidence(calibrationConfidence),
          passed(passed),
          calibration(std::move(calibration)) {}

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::AutoCalibrationResult; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(AutoCalibrationResult, dataConfidence, calibrationConfidence, passed, calibration)
};

}  // namespace tavk
