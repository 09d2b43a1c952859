#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tavk/common/Point2f.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// One feature followed from frame to frame.
struct TAVK_API TrackedFeature {
    Point2f position;
    std::uint32_t id = 0;
    std::uint32_t age = 0;
    float harrisScore = 0.0f;
    float trackingError = 0.0f;
    std::array<std::uint8_t, 32> descriptor{};

    TAVK_MEMBER_LIST(TrackedFeature, position, id, age, harrisScore, trackingError, descriptor)
};

/// Output of the feature tracker (DatatypeEnum 26).
class TAVK_API TrackedFeatures : public Buffer {
public:
    std::vector<TrackedFeature> trackedFeatures;

    TrackedFeatures() = default;
    ~TrackedFeatures() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::TrackedFeatures; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(TrackedFeatures, trackedFeatures, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice,
                     Buffer::tsSystem)
};

}  // namespace tavk
