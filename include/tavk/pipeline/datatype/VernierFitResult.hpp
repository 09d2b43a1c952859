#pragma once

#include "tavk/utility/Export.hpp"

#include <optional>
#include <string>

#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/CalibrationQuality.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// A calibration found by the self-calibration node, with the one it was compared against.
class TAVK_API VernierFitResult : public Buffer {
public:
    struct Data {
        CalibrationHandler newCalibration;
        CalibrationHandler currentCalibration;
        CalibrationQuality::Data calibrationDifference;
        double dataConfidence = 0.0;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(Data, newCalibration, currentCalibration, calibrationDifference, dataConfidence)
    };

    std::optional<Data> calibrationData;
    std::string info;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::VernierFitResult; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(VernierFitResult, calibrationData, info)
};

}  // namespace tavk
