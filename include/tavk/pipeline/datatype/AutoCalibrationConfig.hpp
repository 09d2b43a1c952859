#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Configuration of the automatic calibration node.
class TAVK_API AutoCalibrationConfig : public Buffer {
public:
    enum class Mode : std::int32_t { ON_START = 1, CONTINUOUS = 2 };

    Mode mode = Mode::ON_START;
    std::int32_t sleepingTime = 30;
    double calibrationConfidenceThreshold = 0.9;
    double dataConfidenceThreshold = -1.0;
    std::uint32_t maxIterations = 5;
    std::uint32_t maxImagesPerRecalibration = 10;
    std::int32_t validationSetSize = 5;
    bool flashCalibration = true;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::AutoCalibrationConfig; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(AutoCalibrationConfig, mode, sleepingTime, calibrationConfidenceThreshold, dataConfidenceThreshold,
                     maxIterations, maxImagesPerRecalibration, validationSetSize, flashCalibration)
};

}  // namespace tavk
