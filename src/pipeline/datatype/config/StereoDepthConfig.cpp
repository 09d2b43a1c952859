/*
 * Stores stereo depth settings in the groups algorithmControl, postProcessing and costMatching,
 * plus a separate filtersBackend, and derives the largest disparity value they lead to. Each
 * setter writes one field and returns the same object, so calls can be chained in any order.
 * Values are stored without a range check. getMaxDisparity reads the fields afresh on each call
 * and caches nothing, so its result holds only until the next setting change.
 */
#include "tavk/pipeline/datatype/StereoDepthConfig.hpp"

#include "serialization/MessageForms.hpp"

namespace tavk {

TAVK_DEFINE_MESSAGE_SERIALIZATION(StereoDepthConfig)

StereoDepthConfig& StereoDepthConfig::setDepthAlign(AlgorithmControl::DepthAlign align) {
    algorithmControl.depthAlign = align;
    return *this;
}
StereoDepthConfig& StereoDepthConfig::setDepthUnit(LengthUnit unit) {
    algorithmControl.depthUnit = unit;
    return *this;
}
LengthUnit StereoDepthConfig::getDepthUnit() const {
    return algorithmControl.depthUnit;
}
// Leaves depthUnit as it is: the unit is chosen separately with setDepthUnit.
StereoDepthConfig& StereoDepthConfig::setCustomDepthUnitMultiplier(float multiplier) {
    algorithmControl.customDepthUnitMultiplier = multiplier;
    return *this;
}
float StereoDepthConfig::getCustomDepthUnitMultiplier() const {
    return algorithmControl.customDepthUnitMultiplier;
}
StereoDepthConfig& StereoDepthConfig::setLeftRightCheck(bool enable) {
    algorithmControl.enableLeftRightCheck = enable;
    return *this;
}
bool StereoDepthConfig::getLeftRightCheck() const {
    return algorithmControl.enableLeftRightCheck;
}
StereoDepthConfig& StereoDepthConfig::setExtendedDisparity(bool enable) {
    algorithmControl.enableExtended = enable;
    return *this;
}
bool StereoDepthConfig::getExtendedDisparity() const {
    return algorithmControl.enableExtended;
}
StereoDepthConfig& StereoDepthConfig::setSubpixel(bool enable) {
    algorithmControl.enableSubpixel = enable;
    return *this;
}
bool StereoDepthConfig::getSubpixel() const {
    return algorithmControl.enableSubpixel;
}
StereoDepthConfig& StereoDepthConfig::setLeftRightCheckThreshold(std::int32_t threshold) {
    algorithmControl.leftRightCheckThreshold = threshold;
    return *this;
}
std::int32_t StereoDepthConfig::getLeftRightCheckThreshold() const {
    return algorithmControl.leftRightCheckThreshold;
}
// The bit count is kept while subpixel is off, but getMaxDisparity uses it only when
// enableSubpixel is set.
StereoDepthConfig& StereoDepthConfig::setSubpixelFractionalBits(std::int32_t bits) {
    algorithmControl.subpixelFractionalBits = bits;
    return *this;
}
std::int32_t StereoDepthConfig::getSubpixelFractionalBits() const {
    return algorithmControl.subpixelFractionalBits;
}
// The sign matters: getMaxDisparity adds the shift to its base, so -10 turns 95 into 85.
StereoDepthConfig& StereoDepthConfig::setDisparityShift(std::int32_t shift) {
    algorithmControl.disparityShift = shift;
    return *this;
}
StereoDepthConfig& StereoDepthConfig::setNumInvalidateEdgePixels(std::int32_t pixels) {
    algorithmControl.numInvalidateEdgePixels = pixels;
    return *this;
}
StereoDepthConfig& StereoDepthConfig::setMedianFilter(MedianFilter value) {
    postProcessing.median = value;
    return *this;
}
StereoDepthConfig::MedianFilter StereoDepthConfig::getMedianFilter() const {
    return postProcessing.median;
}
StereoDepthConfig& StereoDepthConfig::setBilateralFilterSigma(std::uint16_t sigma) {
    // The field is signed, so a sigma above 32767 is held as a negative number: 40000 is stored as
    // -25536. The getter casts back and returns 40000, while code that reads the field directly
    // sees the negative value.
    postProcessing.bilateralSigmaValue = static_cast<std::int16_t>(sigma);
    return *this;
}
std::uint16_t StereoDepthConfig::getBilateralFilterSigma() const {
    return static_cast<std::uint16_t>(postProcessing.bilateralSigmaValue);
}
StereoDepthConfig& StereoDepthConfig::setConfidenceThreshold(std::int32_t threshold) {
    // Only the low eight bits are kept, so values from 0 to 255 read back unchanged and 300 reads
    // back as 44.
    costMatching.confidenceThreshold = static_cast<std::uint8_t>(threshold);
    return *this;
}
std::int32_t StereoDepthConfig::getConfidenceThreshold() const {
    return costMatching.confidenceThreshold;
}
StereoDepthConfig& StereoDepthConfig::setFiltersComputeBackend(ProcessorType backend) {
    filtersBackend = backend;
    return *this;
}
ProcessorType StereoDepthConfig::getFiltersComputeBackend() const {
    return filtersBackend;
}

// Builds the value in steps: base, plus shift, doubled for extended mode, times 2^bits for
// subpixel. With base 95, no shift, extended on and 3 fractional bits this gives 95 * 2 * 8 =
// 1520. The active filters then decide whether that value or the fixed one is returned.
float StereoDepthConfig::getMaxDisparity() const {
    using Filter = PostProcessing::Filter;
    float value = 95.0f;
    // Companding is tested first, so disparityWidth has no effect while it is on. The initial 95
    // stays for any width other than DISPARITY_64.
    if (costMatching.enableCompanding) {
        value = 175.0f;
    } else if (costMatching.disparityWidth == CostMatching::DisparityWidth::DISPARITY_64) {
        value = 63.0f;
    }
    // The shift has to be added before the multiplications so that it is scaled too: a shift of 10
    // in extended mode gives (95 + 10) * 2 = 210, not 200.
    value += static_cast<float>(algorithmControl.disparityShift);
    if (algorithmControl.enableExtended) value *= 2.0f;
    if (algorithmControl.enableSubpixel) {
        // The mask keeps the shift count within 0 to 31, so shifting the 64-bit one is defined for
        // whatever the field holds. 5 bits give a factor of 32.
        const auto shift = static_cast<std::uint32_t>(algorithmControl.subpixelFractionalBits) & 31u;
        value *= static_cast<float>(std::uint64_t{1} << shift);
    }

    // Tells whether a filter is switched on by its own settings. Decimation has no flag here and
    // counts as active from a factor of 2; a filter not listed counts as inactive.
    const auto isActive = [this](Filter filter) {
        switch (filter) {
            case Filter::DECIMATION:
                return postProcessing.decimationFilter.decimationFactor > 1;
            case Filter::SPECKLE:
                return postProcessing.speckleFilter.enable;
            case Filter::MEDIAN:
                return postProcessing.median != MedianFilter::MEDIAN_OFF;
            case Filter::SPATIAL:
                return postProcessing.spatialFilter.enable;
            case Filter::TEMPORAL:
                return postProcessing.temporalFilter.enable;
            default:
                return false;
        }
    };
    // Later entries overwrite earlier ones, so the last active filter in filteringOrder decides.
    // With median and spatial both active, the order median, spatial returns 8192, while spatial,
    // median returns the computed value. If no filter is active this stays empty and the computed
    // value is returned.
    std::optional<Filter> lastActive;
    for (const Filter filter : postProcessing.filteringOrder) {
        if (isActive(filter)) lastActive = filter;
    }
    // Filters other than the median rescale the disparity to a fixed 13-bit range. The value
    // is the constant itself: rescaling the computed value in float gave 8191.9995 for some
    // settings and NaN for a zero value.
    if (lastActive && *lastActive != Filter::MEDIAN) return 8192.0f;
    return value;
}

}  // namespace tavk
