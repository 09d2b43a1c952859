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
    enum class OverlapMode : std::int32_t {
        KEEP_ALL = 0,  ///< no overlap handling between inputs
        /// A matching detection of another input is dropped in favour of the one of higher priority
        /// (coverage, then confidence).
        SUPPRESS = 1,
        /// Matching detections are merged into the one of higher priority: a confidence-weighted mean box
        /// with the keeper's label and confidence.
        MERGE = 2
    };

    /// The "no upper bound" value of the size bounds: the largest finite float.
    static constexpr float MAX_BOUND = std::numeric_limits<float>::max();

    /// When present, only detections whose label is listed pass.
    std::optional<std::vector<std::uint32_t>> labelsToKeep;
    /// When present, detections whose label is listed are dropped.
    std::optional<std::vector<std::uint32_t>> labelsToReject;
    float minConfidence = 0.0f;   ///< lowest confidence kept (inclusive)
    float maxConfidence = 1.0f;   ///< highest confidence kept (inclusive)
    float minArea = 0.0f;         ///< smallest area kept, width × height of the rotated box, output pixels²
    float maxArea = MAX_BOUND;    ///< largest area kept, output pixels²
    float minWidth = 0.0f;        ///< smallest rotated-box width kept, output pixels
    float maxWidth = MAX_BOUND;   ///< largest rotated-box width kept, output pixels
    float minHeight = 0.0f;       ///< smallest rotated-box height kept, output pixels
    float maxHeight = MAX_BOUND;  ///< largest rotated-box height kept, output pixels
    /// Pixel rectangle of the output image that must hold all four corners of a box.
    std::optional<Rect> regionOfInterest;
    /// Most detections output, the most confident kept; empty for no limit, 0 outputs none.
    std::optional<std::uint32_t> maxDetections;
    bool sortByConfidence = false;  ///< output in descending confidence order; false keeps input order
    OverlapMode overlapMode = OverlapMode::SUPPRESS;  ///< how one object seen by several inputs is resolved
    /// A pair from two inputs is one object when its IoU exceeds this.
    float overlapIouThreshold = 0.4f;
    /// Geometry of the output image into which every detection is remapped; empty keeps the first
    /// input's image.
    std::optional<ImgTransformation> reference;

    /// Everything passes: no label lists, confidence 0..1, no size bounds, SUPPRESS at IoU 0.4.
    ImgDetectionsFilterConfig() = default;
    ~ImgDetectionsFilterConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ImgDetectionsFilterConfig; }

    // Store both bounds unchecked; validate() judges them.

    /// Sets `minConfidence` and `maxConfidence`; returns this configuration.
    ImgDetectionsFilterConfig& setConfidenceRange(float min, float max);
    /// Sets `minArea` and `maxArea` (output pixels²); returns this configuration.
    ImgDetectionsFilterConfig& setSizeRange(float min, float max);
    /// Sets `minWidth` and `maxWidth` (output pixels); returns this configuration.
    ImgDetectionsFilterConfig& setWidthRange(float min, float max);
    /// Sets `minHeight` and `maxHeight` (output pixels); returns this configuration.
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
