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
    /// A found calibration and how it differs from the current one.
    struct Data {
        CalibrationHandler newCalibration;               ///< The calibration found.
        CalibrationHandler currentCalibration;           ///< The device's calibration it was compared against.
        CalibrationQuality::Data calibrationDifference;  ///< Rotation changes and Sampson errors of both.
        double dataConfidence = 0.0;                     ///< Mean confidence of the data the calibration came from.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(Data, newCalibration, currentCalibration, calibrationDifference, dataConfidence)
    };

    std::optional<Data> calibrationData;  ///< The result; empty when no calibration was found.
    std::string info;                     ///< Outcome text, or why the node found no calibration.

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::VernierFitResult; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(VernierFitResult, calibrationData, info)
};

}  // namespace tavk
