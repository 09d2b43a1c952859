#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Rect.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Settings of the detections filter (DatatypeEnum 54): label lists, confidence, size and
/// region bounds, output count and order, how one object seen by several inputs is resolved,
/// and the reference image every detection is remapped into. Sizes are output pixels.
class TAVK_API ImgDetectionsFilterConfig : public Buffer {
public:
    /// Treatment of one object detected by several inputs.
    enum class OverlapMode : std::int32_t { KEEP_ALL = 0, SUPPRESS = 1, MERGE = 2 };

    static constexpr float MAX_BOUND = std::numeric_limits<float>::max();

    std::optional<std::vector<std::uint32_t>> labelsToKeep;
    std::optional<std::vector<std::uint32_t>> labelsToReject;
    float minConfidence = 0.0f;
    float maxConfidence = 1.0f;
    float minArea = 0.0f;
    float maxArea = MAX_BOUND;
    float minWidth = 0.0f;
    float maxWidth = MAX_BOUND;
    float minHeight = 0.0f;
    float maxHeight = MAX_BOUND;
    /// Pixel rectangle of the output image that must hold all four corners of a box.
    std::optional<Rect> regionOfInterest;
    std::optional<std::uint32_t> maxDetections;
    bool sortByConfidence = false;
    OverlapMode overlapMode = OverlapMode::SUPPRESS;
    /// A pair from two inputs is one object when its IoU exceeds this.
    float overlapIouThreshold = 0.4f;
    std::optional<ImgTransformation> reference;

    ImgDetectionsFilterConfig() = default;
    ~ImgDetectionsFilterConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ImgDetectionsFilterConfig; }

    // Store both bounds unchecked; validate() judges them.
    ImgDetectionsFilterConfig& setConfidenceRange(float min, float max);
    ImgDetectionsFilterConfig& setSizeRange(float min, float max);
    ImgDetectionsFilterConfig& setWidthRange(float min, float max);
    ImgDetectionsFilterConfig& setHeightRange(float min, float max);

    /// True when a size bound differs from its default or a region of interest is set.
    bool hasGeometryFilters() const;
    /// Strict minimum < maximum for every range (NaN fails), a finite non-negative IoU
    /// threshold, and a region of interest in pixels.
    bool validate() const;

    TAVK_MEMBER_LIST(ImgDetectionsFilterConfig, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem,
                     labelsToKeep, labelsToReject, minConfidence, maxConfidence, minArea, maxArea, minWidth, maxWidth,
                     minHeight, maxHeight, regionOfInterest, maxDetections, sortByConfidence, overlapMode,
                     overlapIouThreshold, reference)
};

}  // namespace tavk
