#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"

namespace tavk {

/// Messages under names, handled and sent as one. Iteration and sending follow name order. On a
/// stream the group's packet carries only the names; each member follows as its own packet.
class TAVK_API MessageGroup : public Buffer {
public:
    /// Members by name, in name order.
    using Map = std::map<std::string, std::shared_ptr<ADatatype>>;

    /// Which member timestamp getIntervalNs compares: 0 and 1 device, 2 host, 3 system; any
    /// other value counts every member as having none. Not part of any serialized form.
    static constexpr std::uint8_t TIMESTAMP_DEVICE = 1;
    static constexpr std::uint8_t TIMESTAMP_HOST = 2;  ///< Compare the host times (`ts`).
    /// Compare the wall-clock times (`tsSystem`; members without one are skipped).
    static constexpr std::uint8_t TIMESTAMP_SYSTEM = 3;

    Map group;  ///< The members by name.

    MessageGroup() = default;
    ~MessageGroup() override;

    /// Stores the message (shared, not copied) under the name, replacing an existing entry.
    void add(const std::string& name, const std::shared_ptr<ADatatype>& message);
    /// Throws std::out_of_range "invalid map<K, T> key" for a name not in the group.
    std::shared_ptr<ADatatype> operator[](const std::string& name);
    /// First (name, message) entry, in name order.
    Map::iterator begin() { return group.begin(); }
    /// Past-the-end entry.
    Map::iterator end() { return group.end(); }
    /// First (name, message) entry, in name order.
    Map::const_iterator begin() const { return group.begin(); }
    /// Past-the-end entry.
    Map::const_iterator end() const { return group.end(); }
    /// Number of members.
    std::int64_t getNumMessages() const { return static_cast<std::int64_t>(group.size()); }
    /// The members' names in name order.
    std::vector<std::string> getMessageNames() const;

    /// Spread of the members' timestamps in nanoseconds; 0 when none was read. Members that
    /// are not Buffers are skipped.
    std::int64_t getIntervalNs() const;
    /// True when getIntervalNs() is at most `thresholdNs` nanoseconds.
    bool isSynced(std::int64_t thresholdNs) const { return getIntervalNs() <= thresholdNs; }

    /// Chooses the timestamp getIntervalNs compares (TIMESTAMP_DEVICE by default).
    void setTimestampSource(std::uint8_t source) { timestampSource = source; }
    /// The timestamp getIntervalNs compares.
    std::uint8_t getTimestampSource() const { return timestampSource; }

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::MessageGroup; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(MessageGroup, group, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, Buffer::sequenceNum)

private:
    std::uint8_t timestampSource = TIMESTAMP_DEVICE;
};

}  // namespace tavk
