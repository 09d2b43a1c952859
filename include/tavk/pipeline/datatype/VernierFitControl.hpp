#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// One command for the self-calibration node. Only the sequence number and timestamps travel
/// over a device link: the command itself is handed over in process, so a message decoded from
/// a packet holds no command.
class TAVK_API VernierFitControl : public Buffer {
public:
    /// Tuning of the calibration library's later calls.
    enum class PerformanceMode : std::int32_t {
        DEFAULT = 0,
        STATIC_SCENERY = 1,
        OPTIMIZE_SPEED = 2,
        OPTIMIZE_PERFORMANCE = 3,
        SKIP_CHECKS = 4,
        RELAXED_COVERAGE = 5,
    };

    struct Commands {
        /// One calibration run now.
        struct Calibrate {
            bool force = false;
            bool keepCameraCenters = true;

            std::string str() const;
            TAVK_MEMBER_LIST(Calibrate, force, keepCameraCenters)
        };
        /// Deprecated: the node answers it with an empty CalibrationQuality message on
        /// "qualityOutput" (no `qualityData`) and a warning. ComputeCalibrationMetrics gives the
        /// confidence figures of a calibration; Calibrate reports the difference it found.
        struct [[deprecated(
            "CalibrationQuality answers an empty result: use ComputeCalibrationMetrics")]] CalibrationQuality {
            bool force = false;

            std::string str() const;
            TAVK_MEMBER_LIST(CalibrationQuality, force)
        };
        /// Starts periodic image loading and calibrating (periods in seconds).
        struct StartCalibration {
            float loadImagePeriod = 0.5f;
            float calibrationPeriod = 5.0f;
            bool keepCameraCenters = true;

            std::string str() const;
            TAVK_MEMBER_LIST(StartCalibration, loadImagePeriod, calibrationPeriod, keepCameraCenters)
        };
        struct StopCalibration {};
        struct LoadImage {};
        /// Applies a calibration; `flash` also writes it to the device's EEPROM.
        struct ApplyCalibration {
            CalibrationHandler calibration;
            bool flash = false;

            std::string str() const;
            TAVK_MEMBER_LIST(ApplyCalibration, calibration, flash)
        };
        struct ResetData {};
        struct SetPerformanceMode {
            PerformanceMode performanceMode = PerformanceMode::DEFAULT;

            std::string str() const;
            TAVK_MEMBER_LIST(SetPerformanceMode, performanceMode)
        };
        /// Confidence figures of the given calibration.
        struct ComputeCalibrationMetrics {
            CalibrationHandler calibration;

            std::string str() const;
            TAVK_MEMBER_LIST(ComputeCalibrationMetrics, calibration)
        };
    };

    /// The alternative index is the command's identity; index 0 means no command.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the deprecated command keeps its index
    using Command =
        std::variant<std::monostate, Commands::Calibrate, Commands::CalibrationQuality, Commands::StartCalibration,
                     Commands::StopCalibration, Commands::LoadImage, Commands::ApplyCalibration, Commands::ResetData,
                     Commands::SetPerformanceMode, Commands::ComputeCalibrationMetrics>;
#pragma GCC diagnostic pop

    Command command;

    VernierFitControl() = default;
    explicit VernierFitControl(Command command);
    ~VernierFitControl() override;

    /// A message holding ApplyCalibration with its own copy of `calibration`.
    static std::shared_ptr<VernierFitControl> applyCalibration(const CalibrationHandler& calibration, bool flash);

    /// Writes the four Buffer members only; the datatype is always VernierFitControl.
    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::VernierFitControl; }

    TAVK_MEMBER_LIST(VernierFitControl, sequenceNum, ts, tsDevice, tsSystem)

    // The control message has no JSON form (its command would be lost in it).
    friend void to_json(nlohmann::json&, const VernierFitControl&) = delete;
    friend void from_json(const nlohmann::json&, VernierFitControl&) = delete;
};

}  // namespace tavk
