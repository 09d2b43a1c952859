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
        DEFAULT = 0,               ///< 2000 points covering 70 % of the image.
        STATIC_SCENERY = 1,        ///< 1500 points, no coverage asked: for a camera that does not move.
        OPTIMIZE_SPEED = 2,        ///< 800 points covering 60 %: sooner, less exact.
        OPTIMIZE_PERFORMANCE = 3,  ///< 4000 points covering 75 %: later, more exact.
        SKIP_CHECKS = 4,           ///< No data asked, and every change counts as significant.
        RELAXED_COVERAGE = 5,      ///< 2000 points covering 30 %.
    };

    /// The commands; each is one alternative of Command.
    struct Commands {
        /// One calibration run now.
        struct Calibrate {
            bool force = false;  ///< Run with SKIP_CHECKS, whatever the performance mode.
            /// Hold the camera positions and baseline directions; false with more than two
            /// cameras keeps the baseline lengths of the current calibration instead.
            bool keepCameraCenters = true;

            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(Calibrate, force, keepCameraCenters)
        };
        /// Deprecated: the node answers it with an empty CalibrationQuality message on
        /// "qualityOutput" (no `qualityData`) and a warning. ComputeCalibrationMetrics gives the
        /// confidence figures of a calibration; Calibrate reports the difference it found.
        struct [[deprecated(
            "CalibrationQuality answers an empty result: use ComputeCalibrationMetrics")]] CalibrationQuality {
            bool force = false;  ///< Not used: the answer is always empty.

            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(CalibrationQuality, force)
        };
        /// Starts periodic image loading and calibrating (periods in seconds); the periodic work
        /// ends with the first successful calibration run or StopCalibration.
        struct StartCalibration {
            float loadImagePeriod = 0.5f;  ///< Seconds between image loads; each load is followed by a calibration run.
            float calibrationPeriod = 5.0f;  ///< Seconds; stored by the node but not used.
            bool keepCameraCenters = true;   ///< As Calibrate::keepCameraCenters, for each run.

            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(StartCalibration, loadImagePeriod, calibrationPeriod, keepCameraCenters)
        };
        /// Stops the periodic loading and calibrating that StartCalibration began.
        struct StopCalibration {};
        /// Loads one synced image set now (waiting for it) and reports the coverage.
        struct LoadImage {};
        /// Applies a calibration; `flash` also writes it to the device's EEPROM.
        struct ApplyCalibration {
            CalibrationHandler calibration;  ///< The calibration to apply.
            bool flash = false;              ///< Also write it to the device's EEPROM.

            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(ApplyCalibration, calibration, flash)
        };
        /// Drops every measurement and marker observation collected so far.
        struct ResetData {};
        /// Chooses the performance mode of later loads and calibrations.
        struct SetPerformanceMode {
            PerformanceMode performanceMode = PerformanceMode::DEFAULT;  ///< The mode to use.

            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(SetPerformanceMode, performanceMode)
        };
        /// Confidence figures of the given calibration.
        struct ComputeCalibrationMetrics {
            CalibrationHandler calibration;  ///< The calibration to rate.

            /// The JSON form, indented, for logs and messages.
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

    Command command;  ///< The command; none (monostate) by default.

    VernierFitControl() = default;
    /// A message holding `command`.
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
