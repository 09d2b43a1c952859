/*
 * Bundles named messages and measures how far apart their timestamps lie. Messages are held as
 * shared pointers, and adding under an existing name replaces the earlier one. The interval uses
 * the clock picked by timestampSource and looks only at entries that are Buffers.
 */
#include "tavk/pipeline/datatype/MessageGroup.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "serialization/MessageForms.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(MessageGroup)

MessageGroup::~MessageGroup() = default;

void MessageGroup::add(const std::string& name, const std::shared_ptr<ADatatype>& message) {
    group[name] = message;
}

// Throws on an unknown name; indexing the map directly would insert a null entry.
std::shared_ptr<ADatatype> MessageGroup::operator[](const std::string& name) {
    const auto it = group.find(name);
    if (it == group.end()) throw std::out_of_range("invalid map<K, T> key");
    return it->second;
}

std::vector<std::string> MessageGroup::getMessageNames() const {
    std::vector<std::string> names;
    names.reserve(group.size());
    for (const auto& entry : group) names.push_back(entry.first);
    return names;
}

// Latest minus earliest: timestamps 100, 250 and 180 give 150. One usable timestamp, or none,
// gives 0.
std::int64_t MessageGroup::getIntervalNs() const {
    std::optional<std::int64_t> minimum;
    std::optional<std::int64_t> maximum;
    for (const auto& entry : group) {
        const auto* buffer = dynamic_cast<const Buffer*>(entry.second.get());
        // Null entries are skipped here too, as dynamic_cast on null yields null.
        if (buffer == nullptr) continue;
        std::optional<std::int64_t> ns;
        switch (timestampSource) {
            case 0:
            case TIMESTAMP_DEVICE:
                // The qualified call runs Buffer's own version even if a subclass overrides it.
                ns = buffer->Buffer::getTimestampDevice().time_since_epoch().count();
                break;
            case TIMESTAMP_HOST:
                ns = buffer->Buffer::getTimestamp().time_since_epoch().count();
                break;
            case TIMESTAMP_SYSTEM:
                if (const auto system = buffer->getTimestampSystem())
                    ns = std::chrono::duration_cast<std::chrono::nanoseconds>(system->time_since_epoch()).count();
                break;
            default:
                break;
        }
        // Still empty after a missing system timestamp or an unknown source; such an entry must
        // not count as time 0.
        if (!ns) continue;
        minimum = minimum ? std::min(*minimum, *ns) : *ns;
        maximum = maximum ? std::max(*maximum, *ns) : *ns;
    }
    return minimum ? *maximum - *minimum : 0;
}

void MessageGroup::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::MessageGroup;
}

TAVK_DEFINE_STR(MessageGroup)

}  // namespace tavk
