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
    /// When the node calibrates.
    enum class Mode : std::int32_t {
        ON_START = 1,   ///< one calibration cycle when the pipeline starts
        CONTINUOUS = 2  ///< a cycle, a pause of `sleepingTime`, and again, while the pipeline runs
    };

    Mode mode = Mode::ON_START;      ///< when the node calibrates
    std::int32_t sleepingTime = 30;  ///< pause between two cycles in CONTINUOUS mode, seconds
    /// Calibration confidence a calibration must exceed on the validation set to be kept.
    double calibrationConfidenceThreshold = 0.9;
    /// Data confidence the collected images must exceed to be used. Below 0 in the node's initial
    /// configuration, the node picks one when it is built: 0.65 for wide-angle lenses, else 0.85.
    double dataConfidenceThreshold = -1.0;
    std::uint32_t maxIterations = 5;               ///< most validate-and-recalibrate iterations per cycle
    std::uint32_t maxImagesPerRecalibration = 10;  ///< most images collected for one recalibration attempt
    /// Images of the validation set; 0 applies a new calibration without validating it (and does not flash it).
    /// Negative values are refused with std::invalid_argument when a cycle runs.
    std::int32_t validationSetSize = 5;
    bool flashCalibration = true;  ///< write a validated calibration to the device's EEPROM

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::AutoCalibrationConfig; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(AutoCalibrationConfig, mode, sleepingTime, calibrationConfidenceThreshold, dataConfidenceThreshold,
                     maxIterations, maxImagesPerRecalibration, validationSetSize, flashCalibration)
};

}  // namespace tavk
