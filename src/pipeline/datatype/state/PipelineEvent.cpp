/*
 * Serializes pipeline events and the event aggregation settings, and names event types as text.
 */
#include "tavk/pipeline/datatype/PipelineEvent.hpp"

#include "serialization/MessageForms.hpp"
#include "tavk/pipeline/datatype/PipelineEventAggregationConfig.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(PipelineEvent)
TAVK_REGISTER_DATATYPE_DECODER(PipelineEventAggregationConfig)

PipelineEvent::~PipelineEvent() = default;

void PipelineEvent::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::PipelineEvent;
}

TAVK_DEFINE_STR(PipelineEvent)

std::string utility::typeToString(PipelineEvent::Type type) {
    // With no default case, compilers that check enum switches can warn when a new type is not
    // listed. A value outside the enum, such as one cast from an integer, ends at UNKNOWN.
    switch (type) {
        case PipelineEvent::Type::CUSTOM:
            return "CUSTOM";
        case PipelineEvent::Type::LOOP:
            return "LOOP";
        case PipelineEvent::Type::INPUT:
            return "INPUT";
        case PipelineEvent::Type::OUTPUT:
            return "OUTPUT";
        case PipelineEvent::Type::INPUT_BLOCK:
            return "INPUT_BLOCK";
        case PipelineEvent::Type::OUTPUT_BLOCK:
            return "OUTPUT_BLOCK";
    }
    return "UNKNOWN";
}

// Gets only its string form here; the class below has the decoder and serialize.
TAVK_DEFINE_STR(NodeEventAggregationConfig)

PipelineEventAggregationConfig::~PipelineEventAggregationConfig() = default;

// The tag is written by hand in each class, so a copied serialize needs its enumerator changed
// too.
void PipelineEventAggregationConfig::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::PipelineEventAggregationConfig;
}

TAVK_DEFINE_STR(PipelineEventAggregationConfig)

}  // namespace tavk
