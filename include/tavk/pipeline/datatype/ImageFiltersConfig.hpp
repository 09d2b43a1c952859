#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/FilterParams.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Selects one of the complete filter pipelines of setProfilePreset.
enum class ImageFiltersPresetMode : std::int32_t {
    TOF_LOW_RANGE = 0,  ///< time-of-flight depth at low range
    TOF_MID_RANGE = 1,  ///< time-of-flight depth at middle range
    TOF_HIGH_RANGE = 2  ///< time-of-flight depth at high range
};

/// A chain of depth or image filters. A message either defines a new pipeline (no indices,
/// the filters in running order) or updates filters of the running pipeline by index (one
/// index per parameter set); the two uses cannot be mixed. Only the filter lists travel.
class TAVK_API ImageFiltersConfig : public Buffer {
public:
    /// Indices into the running pipeline of the filters to update, one per entry of `filterParams`; empty
    /// when the message defines a new pipeline.
    std::vector<std::int32_t> filterIndices;
    std::vector<FilterParams> filterParams;  ///< the filters' parameters, in running order or index order

    ImageFiltersConfig() = default;
    ~ImageFiltersConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ImageFiltersConfig; }

    /// Appends a filter to a new pipeline. Throws std::runtime_error (message unchanged) when
    /// the message already holds update indices.
    ImageFiltersConfig& insertFilter(const FilterParams& params);
    /// Replaces the parameters of the running pipeline's filter at `index`. Throws
    /// std::runtime_error (message unchanged) when the message defines a new pipeline.
    ImageFiltersConfig& updateFilterAtIndex(std::int32_t index, const FilterParams& params);
    /// Replaces everything by the preset's pipeline (temporal, speckle, spatial, median); an
    /// unknown preset leaves the message unchanged.
    ImageFiltersConfig& setProfilePreset(ImageFiltersPresetMode mode);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ImageFiltersConfig, filterIndices, filterParams)
};

/// Drops time-of-flight depth pixels whose confidence is below the threshold.
class TAVK_API ToFDepthConfidenceFilterConfig : public Buffer {
public:
    float confidenceThreshold = 0.1f;  ///< lowest confidence of a depth pixel kept

    ToFDepthConfidenceFilterConfig() = default;
    ~ToFDepthConfidenceFilterConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ToFDepthConfidenceFilterConfig; }

    /// Thresholds 0.1, 0.2 and 0.3 for the three presets; an unknown preset changes nothing.
    void setProfilePreset(ImageFiltersPresetMode mode);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ToFDepthConfidenceFilterConfig, confidenceThreshold)
};

}  // namespace tavk
