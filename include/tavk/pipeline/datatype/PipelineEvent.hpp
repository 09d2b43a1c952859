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
    enum class Type : std::int32_t { CUSTOM = 0, LOOP = 1, INPUT = 2, OUTPUT = 3, INPUT_BLOCK = 4, OUTPUT_BLOCK = 5 };
    /// A ping (no duration), or the opening or closing of an interval.
    enum class Interval : std::int32_t { NONE = 0, START = 1, END = 2 };
    /// Outcome reported by the producer; only SUCCESS feeds the timing statistics.
    enum class Status : std::int32_t { SUCCESS = 0, BLOCKED = -1, CANCELLED = -2 };

    std::int64_t nodeId = -1;
    Status status = Status::SUCCESS;
    std::optional<std::uint32_t> queueSize;
    Interval interval = Interval::NONE;
    Type type = Type::CUSTOM;
    std::string source;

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
