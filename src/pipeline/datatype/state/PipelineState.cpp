/*
 * Serializes the pipeline state message, gives its nested node state types a string form and
 * exports the node states as JSON.
 */
#include "tavk/pipeline/datatype/PipelineState.hpp"

#include "serialization/MessageForms.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(PipelineState)

TAVK_DEFINE_STR(NodeState::DurationStats)
TAVK_DEFINE_STR(NodeState::Timing)
TAVK_DEFINE_STR(NodeState::QueueStats)
TAVK_DEFINE_STR(NodeState::InputQueueState)
TAVK_DEFINE_STR(NodeState::OutputQueueState)
TAVK_DEFINE_STR(NodeState::DurationEvent)
TAVK_DEFINE_STR(NodeState)

PipelineState::~PipelineState() = default;

void PipelineState::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::PipelineState;
}

TAVK_DEFINE_STR(PipelineState)

nlohmann::json PipelineState::toJson() const {
    // Created as an array so that having no nodes gives [] and not null.
    nlohmann::json states = nlohmann::json::array();
    // Each node becomes an [id, state] pair, so ids keep their own JSON type instead of turning
    // into string keys.
    for (const auto& [id, state] : nodeStates) states.push_back(nlohmann::json::array({id, state}));
    return nlohmann::json{{"nodeStates", std::move(states)}};
}

}  // namespace tavk
