#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"

namespace tavk {

/// One timing event of one node: a point in time, or the start or end of an interval such as
/// waiting on an input or sending outputs. Plain data; nothing is validated.
class TAVK_API PipelineEvent : public Buffer {
public:
    /// What the event is about.
    enum class Type : std::int32_t {
        CUSTOM = 0,       ///< An event named by the node itself (`source` is its name).
        LOOP = 1,         ///< One iteration of the node's main loop.
        INPUT = 2,        ///< Reading one input (`source` is the input's name).
        OUTPUT = 3,       ///< Sending on one output (`source` is the output's name).
        INPUT_BLOCK = 4,  ///< The node's block of getting all its inputs.
        OUTPUT_BLOCK = 5  ///< The node's block of sending all its outputs.
    };
    /// A ping (no duration), or the opening or closing of an interval.
    enum class Interval : std::int32_t {
        NONE = 0,   ///< A ping: a point event with no duration.
        START = 1,  ///< An interval opens.
        END = 2     ///< The open interval of the same type and source closes.
    };
    /// Outcome reported by the producer; only SUCCESS feeds the timing statistics.
    enum class Status : std::int32_t {
        SUCCESS = 0,    ///< The step completed.
        BLOCKED = -1,   ///< A push found the input queue full and waits; the input is reported as blocked.
        CANCELLED = -2  ///< The step did not complete (a push timed out, or a tracked block was cancelled).
    };

    std::int64_t nodeId = -1;                ///< Id of the node that produced the event; -1 when unset.
    Status status = Status::SUCCESS;         ///< Outcome of the step.
    std::optional<std::uint32_t> queueSize;  ///< Messages in the queue concerned, when the event has one.
    Interval interval = Interval::NONE;      ///< Ping, start or end.
    Type type = Type::CUSTOM;                ///< What the event is about.
    std::string source;                      ///< Name of the input, output or custom event; "" for the others.

    PipelineEvent() = default;
    ~PipelineEvent() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::PipelineEvent; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(PipelineEvent, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, Buffer::sequenceNum, nodeId, status,
                     queueSize, interval, type, source)
};

namespace utility {
/// "CUSTOM", "LOOP", "INPUT", "OUTPUT", "INPUT_BLOCK", "OUTPUT_BLOCK"; "UNKNOWN" for other values.
TAVK_API std::string typeToString(PipelineEvent::Type type);
}  // namespace utility

}  // namespace tavk
