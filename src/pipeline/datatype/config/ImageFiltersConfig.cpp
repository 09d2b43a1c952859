/*
 * Describes filter changes in one of two uses, told apart by filterIndices. When it is empty,
 * filterParams is a new pipeline in order; otherwise each entry pairs with the index at the same
 * position and updates an existing filter. The insert and update methods throw rather than mix the
 * two, and a preset replaces the whole list with a new pipeline.
 */
#include "tavk/pipeline/datatype/ImageFiltersConfig.hpp"

#include <stdexcept>

#include "serialization/MessageForms.hpp"

namespace tavk {

TAVK_DEFINE_MESSAGE_SERIALIZATION(ImageFiltersConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(ToFDepthConfidenceFilterConfig)

namespace {

constexpr const char* MIXED_USE =
    "ImageFiltersConfig can either be used to create a new filter pipeline or update an existing one, not both";

std::vector<FilterParams> presetPipeline(ImageFiltersPresetMode mode) {
    using namespace filters::params;
    using Persistency = TemporalFilter::PersistencyMode;
    // The rows below fill this by position, so its field order must match them: in the first row
    // 60 is temporalDelta, 14 speckleRange and 11 speckleDifference.
    struct Preset {
        Persistency persistency;
        float temporalAlpha;
        std::int32_t temporalDelta;
        std::uint32_t speckleRange;
        std::uint32_t speckleDifference;
        std::uint8_t holeFillingRadius;
        std::int32_t spatialDelta;
        std::int32_t spatialIterations;
        MedianFilter median;
    };
    Preset preset{};
    switch (mode) {
        case ImageFiltersPresetMode::TOF_LOW_RANGE:
            preset = {Persistency::VALID_1_IN_LAST_8, 0.2f, 60, 14, 11, 0, 20, 2, MedianFilter::MEDIAN_OFF};
            break;
        case ImageFiltersPresetMode::TOF_MID_RANGE:
            preset = {Persistency::VALID_1_IN_LAST_5, 0.1f, 40, 6, 130, 2, 20, 1, MedianFilter::MEDIAN_OFF};
            break;
        case ImageFiltersPresetMode::TOF_HIGH_RANGE:
            preset = {Persistency::PERSISTENCY_INDEFINITELY, 0.2f, 60, 4, 130, 0, 50, 2, MedianFilter::KERNEL_5x5};
            break;
        default:
            return {};
    }
    TemporalFilter temporal;
    temporal.enable = true;
    temporal.persistencyMode = preset.persistency;
    temporal.alpha = preset.temporalAlpha;
    temporal.delta = preset.temporalDelta;
    SpeckleFilter speckle;
    speckle.enable = true;
    speckle.speckleRange = preset.speckleRange;
    speckle.differenceThreshold = preset.speckleDifference;
    SpatialFilter spatial;
    spatial.enable = true;
    spatial.holeFillingRadius = preset.holeFillingRadius;
    spatial.alpha = 0.5f;
    spatial.delta = preset.spatialDelta;
    spatial.numIterations = preset.spatialIterations;
    // The order is the pipeline order. The median entry is present even when it is MEDIAN_OFF, so
    // each preset yields four filters.
    return {temporal, speckle, spatial, preset.median};
}

// Must list the same modes as the switch in presetPipeline; a new preset has to be added in both
// places.
bool isKnownPreset(ImageFiltersPresetMode mode) {
    return mode == ImageFiltersPresetMode::TOF_LOW_RANGE || mode == ImageFiltersPresetMode::TOF_MID_RANGE ||
           mode == ImageFiltersPresetMode::TOF_HIGH_RANGE;
}

}  // namespace

ImageFiltersConfig& ImageFiltersConfig::insertFilter(const FilterParams& params) {
    if (!filterIndices.empty()) throw std::runtime_error(MIXED_USE);
    filterParams.push_back(params);
    return *this;
}

ImageFiltersConfig& ImageFiltersConfig::updateFilterAtIndex(std::int32_t index, const FilterParams& params) {
    // After updates alone the sizes are equal. One inserted filter makes them 0 and 1, so the
    // update is refused.
    if (filterIndices.size() != filterParams.size()) throw std::runtime_error(MIXED_USE);
    filterParams.reserve(filterParams.size() + 1);
    filterIndices.push_back(index);
    filterParams.push_back(params);  // cannot throw after the reserve: the two lists stay paired
    return *this;
}

ImageFiltersConfig& ImageFiltersConfig::setProfilePreset(ImageFiltersPresetMode mode) {
    // Without this return, an unknown mode would replace the current filters with an empty list.
    if (!isKnownPreset(mode)) return *this;
    filterParams = presetPipeline(mode);
    // Dropping the indices turns an update message into a creation one, so insertFilter may follow
    // a preset but updateFilterAtIndex throws.
    filterIndices.clear();
    return *this;
}

// Overwrites any threshold set before; a mode without a case leaves it unchanged.
void ToFDepthConfidenceFilterConfig::setProfilePreset(ImageFiltersPresetMode mode) {
    switch (mode) {
        case ImageFiltersPresetMode::TOF_LOW_RANGE:
            confidenceThreshold = 0.1f;
            break;
        case ImageFiltersPresetMode::TOF_MID_RANGE:
            confidenceThreshold = 0.2f;
            break;
        case ImageFiltersPresetMode::TOF_HIGH_RANGE:
            confidenceThreshold = 0.3f;
            break;
    }
}

}  // namespace tavk
