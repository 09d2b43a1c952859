#include "tavk/pipeline/datatype/Tracklets.hpp"

#include <ostream>

#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(Tracklets)
TAVK_REGISTER_DATATYPE_DECODER(ObjectTrackerConfig)

std::string toString(Tracklet::TrackingStatus status) {
    switch (status) {
        case Tracklet::TrackingStatus::NEW:
            return "NEW";
        case Tracklet::TrackingStatus::TRACKED:
            return "TRACKED";
        case Tracklet::TrackingStatus::LOST:
            return "LOST";
        case Tracklet::TrackingStatus::REMOVED:
            return "REMOVED";
    }
    return "UNKNOWN";
}

std::ostream& operator<<(std::ostream& out, Tracklet::TrackingStatus status) {
    return out << toString(status);
}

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
