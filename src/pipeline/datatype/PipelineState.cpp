/*
 * Gives the pipeline state message its wire form and turns it and its nested node records into
 * text. Every str() here goes through displayText(), which builds the record's JSON and indents
 * it, while toJson() builds a separate structure from the node map.
 */
#include "tavk/pipeline/datatype/PipelineState.hpp"

#include "pipeline/datatype/MessageForms.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(PipelineState)

std::string NodeState::DurationStats::str() const {
    return detail::displayText(*this);
}
std::string NodeState::Timing::str() const {
    return detail::displayText(*this);
}
std::string NodeState::QueueStats::str() const {
    return detail::displayText(*this);
}
std::string NodeState::InputQueueState::str() const {
    return detail::displayText(*this);
}
std::string NodeState::OutputQueueState::str() const {
    return detail::displayText(*this);
}
std::string NodeState::DurationEvent::str() const {
    return detail::displayText(*this);
}
std::string NodeState::str() const {
    return detail::displayText(*this);
}

PipelineState::~PipelineState() = default;

void PipelineState::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::PipelineState;
}

std::string PipelineState::str() const {
    return detail::displayText(*this);
}

nlohmann::json PipelineState::toJson() const {
    // Starting from an explicit array makes an empty map come out as [], where a default json
    // value would stay null.
    nlohmann::json states = nlohmann::json::array();
    // Each node becomes a two-element array [id, state], so the id is kept as a value and not
    // turned into an object key.
    for (const auto& [id, state] : nodeStates) states.push_back(nlohmann::json::array({id, state}));
    return nlohmann::json{{"nodeStates", std::move(states)}};
}

}  // namespace tavk
