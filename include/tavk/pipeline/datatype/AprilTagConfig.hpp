#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Detector configuration of the AprilTag node (DatatypeEnum 16).
class TAVK_API AprilTagConfig : public Buffer {
public:
    enum class Family : std::int32_t { TAG_36H11 = 0, TAG_36H10, TAG_25H9, TAG_16H5, TAG_CIR21H7, TAG_STAND41H12 };

    struct QuadThresholds {
        std::int32_t minClusterPixels = 5;
        std::int32_t maxNmaxima = 10;
        float criticalDegree = 10.0f;
        float maxLineFitMse = 10.0f;
        std::int32_t minWhiteBlackDiff = 5;
        bool deglitch = false;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(QuadThresholds, minClusterPixels, maxNmaxima, criticalDegree, maxLineFitMse, minWhiteBlackDiff,
                         deglitch)
    };

    Family family = Family::TAG_36H11;
    std::int32_t quadDecimate = 4;
    float quadSigma = 0.0f;
    bool refineEdges = true;
    float decodeSharpening = 0.25f;
    std::int32_t maxHammingDistance = 1;
    QuadThresholds quadThresholds;

    AprilTagConfig() = default;
    ~AprilTagConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::AprilTagConfig; }

    AprilTagConfig& setFamily(Family value) {
        family = value;
        return *this;
    }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(AprilTagConfig, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, family,
                     quadDecimate, quadSigma, refineEdges, decodeSharpening, maxHammingDistance, quadThresholds)
};

}  // namespace tavk
