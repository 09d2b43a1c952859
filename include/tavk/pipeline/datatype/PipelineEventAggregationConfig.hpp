#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"

namespace tavk {

/// What the event aggregation reports about one node. An absent list reports every entry of
/// that kind; a present but empty list reports none.
struct TAVK_API NodeEventAggregationConfig {
    std::int64_t nodeId = -1;                         ///< The node this entry is about.
    std::optional<std::vector<std::string>> inputs;   ///< Input names whose states are reported.
    std::optional<std::vector<std::string>> outputs;  ///< Output names whose states are reported.
    std::optional<std::vector<std::string>> others;   ///< Custom event names whose timings are reported.
    /// When true for any entry, the reported states include the nodes' recent event lists.
    bool events = false;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(NodeEventAggregationConfig, nodeId, inputs, outputs, others, events)
};

/// A request for pipeline states: which nodes and details, once or every few seconds. Its
/// sequence number comes back as PipelineState::configSequenceNum.
class TAVK_API PipelineEventAggregationConfig : public Buffer {
public:
    std::vector<NodeEventAggregationConfig> nodes;  ///< One entry per node of interest.
    /// Present: a fresh state every that many seconds until the next request; absent: once.
    std::optional<std::uint32_t> repeatIntervalSeconds;

    PipelineEventAggregationConfig() = default;
    ~PipelineEventAggregationConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::PipelineEventAggregationConfig; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(PipelineEventAggregationConfig, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem,
                     Buffer::sequenceNum, nodes, repeatIntervalSeconds)
};

}  // namespace tavk
