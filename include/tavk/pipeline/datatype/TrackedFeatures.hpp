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
    Point2f position;            ///< Position in the image, pixels.
    std::uint32_t id = 0;        ///< Feature id, stable while the feature is tracked.
    std::uint32_t age = 0;       ///< Number of frames the feature has been tracked.
    float harrisScore = 0.0f;    ///< Harris corner score.
    float trackingError = 0.0f;  ///< Tracking error of the last step.
    /// Feature descriptor, when the producer computes one; zeros otherwise.
    std::array<std::uint8_t, 32> descriptor{};

    TAVK_MEMBER_LIST(TrackedFeature, position, id, age, harrisScore, trackingError, descriptor)
};

/// Output of the feature tracker (DatatypeEnum 26).
class TAVK_API TrackedFeatures : public Buffer {
public:
    std::vector<TrackedFeature> trackedFeatures;  ///< The features of the frame.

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
