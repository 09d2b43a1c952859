#include "tavk/pipeline/datatype/Tracklets.hpp"

#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(Tracklets)
TAVK_REGISTER_DATATYPE_DECODER(ObjectTrackerConfig)

Tracklets::~Tracklets() = default;

void Tracklets::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    std::vector<std::uint8_t> bytes;
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, bytes);
    metadata = std::move(bytes);
    datatype = DatatypeEnum::Tracklets;
}

ObjectTrackerConfig::~ObjectTrackerConfig() = default;

void ObjectTrackerConfig::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    std::vector<std::uint8_t> bytes;
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, bytes);
    metadata = std::move(bytes);
    datatype = DatatypeEnum::ObjectTrackerConfig;
}

ObjectTrackerConfig& ObjectTrackerConfig::forceRemoveID(std::int32_t id) {
    trackletIdsToRemove.push_back(id);
    return *this;
}

ObjectTrackerConfig& ObjectTrackerConfig::forceRemoveIDs(const std::vector<std::int32_t>& ids) {
    trackletIdsToRemove.insert(trackletIdsToRemove.end(), ids.begin(), ids.end());
    return *this;
}

}  // namespace tavk
