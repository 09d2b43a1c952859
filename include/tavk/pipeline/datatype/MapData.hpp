#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk {

/// A 2-D occupancy map as an 8-bit image with its origin (minimum corner) in the producer's
/// world frame. The map's pixels are the payload of the embedded frame; this message's own
/// payload stays empty.
class TAVK_API MapData : public Buffer {
public:
    ImgFrame map;       ///< The occupancy map as an 8-bit image; its pixels are this frame's payload.
    float minX = 0.0f;  ///< x of the map's origin (its minimum corner) in the producer's world frame.
    float minY = 0.0f;  ///< y of the map's origin in the producer's world frame.

    MapData() = default;
    ~MapData() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    /// The tag its serialize writes (29), so both agree.
    DatatypeEnum getDatatype() const override { return DatatypeEnum::MapData; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(MapData, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, Buffer::sequenceNum, map, minX, minY)
};

}  // namespace tavk
