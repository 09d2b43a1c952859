#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"

namespace tavk {

/// Announces that the next numPackets raw packets of the stream, totalSize bytes together, form
/// one stream packet. None of its Buffer members travel.
class TAVK_API PacketizedData : public Buffer {
public:
    std::uint32_t numPackets = 0;  ///< Number of raw packets that follow.
    std::uint32_t totalSize = 0;   ///< Their length together, in bytes.

    PacketizedData() = default;
    /// Announces `numPackets` packets of `totalSize` bytes together.
    PacketizedData(std::uint32_t numPackets, std::uint32_t totalSize) : numPackets(numPackets), totalSize(totalSize) {}
    ~PacketizedData() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    /// The tag its serialize writes (51), so both agree.
    DatatypeEnum getDatatype() const override { return DatatypeEnum::PacketizedData; }

    TAVK_MEMBER_LIST(PacketizedData, numPackets, totalSize)
};

}  // namespace tavk
