#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavk/beta/MultiDeviceCalibrationHandler.hpp"
#include "tavk/common/MultiDeviceExtrinsics.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk::beta {

/// Command for the multi-device calibration node. Only the sequence number and timestamps
/// travel over a device link; the command is handed over in process.
class TAVK_API MultiDeviceCalibrationControl : public Buffer {
public:
    /// What the node is told to do.
    enum class Command : std::uint8_t {
        NONE = 0,   ///< nothing
        START = 1,  ///< start collecting observations and calibrating
        STOP = 2,   ///< stop collecting: the cycle is dropped and a failed result ("stopped") is sent
        RESET = 3,  ///< drop the cycle and wait for START again
    };

    Command command = Command::NONE;  ///< the command

    MultiDeviceCalibrationControl() = default;
    /// A message carrying `command`.
    explicit MultiDeviceCalibrationControl(Command command) : command(command) {}
    ~MultiDeviceCalibrationControl() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::MultiDeviceCalibrationControl; }

    TAVK_MEMBER_LIST(MultiDeviceCalibrationControl, sequenceNum, ts, tsDevice, tsSystem)

    friend void to_json(nlohmann::json&, const MultiDeviceCalibrationControl&) = delete;
    friend void from_json(const nlohmann::json&, MultiDeviceCalibrationControl&) = delete;
};

/// Outcome of a multi-device calibration: the extrinsics graph between the devices (absent when
/// none was found) and the figures of the solution.
class TAVK_API MultiDeviceCalibrationResult : public Buffer {
public:
    std::optional<std::vector<MultiDeviceExtrinsics>> graph;  ///< extrinsics between the devices, lengths in metres
    bool passed = false;                                      ///< whether the solution met the checks
    double dataConfidence = 0.0;                              ///< trust in the data it was found from, 0 to 1
    double sampsonError = 0.0;  ///< mean epipolar error of the solution, normalised image units
    std::string info;           ///< a sentence on the outcome, for logs

    MultiDeviceCalibrationResult() = default;
    ~MultiDeviceCalibrationResult() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::MultiDeviceCalibrationResult; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    /// The checked graph of `graph`; empty when there is none. Graph errors pass to the caller.
    std::optional<MultiDeviceCalibrationHandler> getHandler() const;

    TAVK_MEMBER_LIST(MultiDeviceCalibrationResult, graph, passed, dataConfidence, sampsonError, info)
};

}  // namespace tavk::beta
