/*
 * Writes fixed tuning values into a stereo configuration according to mode and platform
 * generation. For QRNC2, a mode takes one of two bases, and four of the modes add a set of
 * post-processing values through applyExtra. For QRNC4, the modes fall into two groups, and one
 * flag picks the value in each pair. Nothing is reset beforehand, so presets applied in turn to
 * one configuration add up: DENSITY after DEFAULT on QRNC2 leaves subpixel on.
 */
#include "pipeline/node/depth/StereoDepthPresets.hpp"

namespace tavk::node::presets {

namespace {

using Mode = StereoDepth::PresetMode;
using Filter = StereoDepthConfig::PostProcessing::Filter;
using filters::params::MedianFilter;

// Does not write the p2 penalties or the hole filling thresholds, which densityBase does set. They
// keep whatever the configuration already holds.
void accuracyBase(StereoDepthConfig& c) {
    c.costMatching.confidenceThreshold = 55;
    c.algorithmControl.enableLeftRightCheck = true;
    c.algorithmControl.leftRightCheckThreshold = 5;
    c.postProcessing.holeFilling.enable = true;
    c.postProcessing.adaptiveMedianFilter.enable = true;
    c.confidenceMetrics.occlusionConfidenceWeight = 20;
    c.confidenceMetrics.motionVectorConfidenceWeight = 4;
    c.confidenceMetrics.flatnessConfidenceWeight = 4;
    c.confidenceMetrics.flatnessConfidenceThreshold = 2;
    auto& p1 = c.costAggregation.p1Config;
    p1.defaultValue = 11;
    p1.edgeValue = 10;
    p1.smoothValue = 22;
}

// Compared with accuracyBase, the confidence threshold is 15 instead of 55, the left-right
// threshold is 10 instead of 5, and the p1 values are higher, with p2 values set to go with them.
void densityBase(StereoDepthConfig& c) {
    c.costMatching.confidenceThreshold = 15;
    c.algorithmControl.enableLeftRightCheck = true;
    c.algorithmControl.leftRightCheckThreshold = 10;
    auto& holes = c.postProcessing.holeFilling;
    holes.enable = true;
    holes.highConfidenceThreshold = 100;
    holes.fillConfidenceThreshold = 210;
    holes.minValidDisparity = 3;
    c.postProcessing.adaptiveMedianFilter.enable = true;
    c.confidenceMetrics.occlusionConfidenceWeight = 20;
    c.confidenceMetrics.motionVectorConfidenceWeight = 10;
    c.confidenceMetrics.flatnessConfidenceWeight = 2;
    c.confidenceMetrics.flatnessConfidenceThreshold = 5;
    auto& p1 = c.costAggregation.p1Config;
    p1.defaultValue = 45;
    p1.edgeValue = 40;
    p1.smoothValue = 49;
    auto& p2 = c.costAggregation.p2Config;
    p2.defaultValue = 95;
    p2.edgeValue = 90;
    p2.smoothValue = 99;
}

// What DEFAULT, FACE, HIGH_DETAIL and ROBOTICS add to their base; they differ in these values.
struct Qrnc2Extra {
    bool extended;
    std::int32_t fractionalBits;
    MedianFilter median;
    std::uint8_t holeFillingRadius;
    std::int32_t spatialDelta;
    bool temporal;
    std::int32_t minRange;
    std::int32_t maxRange;
};

// The one member this shares with the bases is enableLeftRightCheck, which both set to true, so
// neither undoes the other's work.
void applyExtra(const Qrnc2Extra& e, StereoDepthConfig& c, StereoDepthProperties& properties) {
    auto& a = c.algorithmControl;
    a.enableLeftRightCheck = true;
    a.enableExtended = e.extended;
    a.enableSubpixel = true;
    // With 3 fractional bits a disparity step is split into 8 parts, with 5 into 32.
    a.subpixelFractionalBits = e.fractionalBits;
    auto& p = c.postProcessing;
    p.median = e.median;
    // The order lists the temporal filter even for ROBOTICS, where its enable flag is off. The
    // list sets the sequence, the flags below switch filters on or off.
    p.filteringOrder = {Filter::DECIMATION, Filter::MEDIAN, Filter::SPECKLE, Filter::SPATIAL, Filter::TEMPORAL};
    p.decimationFilter.decimationFactor = 2;
    p.decimationFilter.decimationMode = StereoDepthConfig::PostProcessing::DecimationFilter::DecimationMode::PIXEL_SKIPPING;
    p.spatialFilter.enable = true;
    p.spatialFilter.holeFillingRadius = e.holeFillingRadius;
    p.spatialFilter.numIterations = 1;
    p.spatialFilter.alpha = 0.5f;
    p.spatialFilter.delta = e.spatialDelta;
    p.temporalFilter.enable = e.temporal;
    p.temporalFilter.alpha = 0.5f;
    p.temporalFilter.delta = 3;
    p.speckleFilter.enable = true;
    p.speckleFilter.speckleRange = 200;
    p.speckleFilter.differenceThreshold = 2;
    p.thresholdFilter.minRange = e.minRange;
    p.thresholdFilter.maxRange = e.maxRange;
    // These go to properties, not to the configuration. Modes that use a base alone leave both
    // numbers as they were.
    properties.numPostProcessingShaves = 3;
    properties.numPostProcessingMemorySlices = 3;
}

}  // namespace

void applyQrnc2(Mode mode, StereoDepthConfig& c, StereoDepthProperties& properties) {
    switch (mode) {
        case Mode::FAST_ACCURACY:
        case Mode::ACCURACY:
            accuracyBase(c);
            break;
        case Mode::FAST_DENSITY:
        case Mode::DENSITY:
            densityBase(c);
            break;
        case Mode::DEFAULT:
            densityBase(c);
            // The values follow the member order of Qrnc2Extra: extended off, 3 fractional bits, a
            // 7x7 median, radius 1, delta 3, temporal on, range 0 to 15000. Swapping two
            // neighbours of compatible type would still compile.
            applyExtra({false, 3, MedianFilter::KERNEL_7x7, 1, 3, true, 0, 15000}, c, properties);
            break;
        case Mode::FACE:
            densityBase(c);
            // Differs from DEFAULT in extended disparity, 5 fractional bits, no median and a range
            // of 30 to 3000.
            applyExtra({true, 5, MedianFilter::MEDIAN_OFF, 1, 3, true, 30, 3000}, c, properties);
            break;
        case Mode::HIGH_DETAIL:
            accuracyBase(c);
            // The extras of FACE with the range of DEFAULT, on the accuracy base.
            applyExtra({true, 5, MedianFilter::MEDIAN_OFF, 1, 3, true, 0, 15000}, c, properties);
            break;
        case Mode::ROBOTICS:
            densityBase(c);
            // Differs from DEFAULT in radius 2, delta 20, no temporal filter and an upper range of
            // 10000.
            applyExtra({false, 3, MedianFilter::KERNEL_7x7, 2, 20, false, 0, 10000}, c, properties);
            break;
    }
}

void applyQrnc4(Mode mode, StereoDepthConfig& c) {
    // Modes not named here take the second value of each pair below. That includes FACE and
    // ROBOTICS, which build on the density base on QRNC2.
    const bool density = mode == Mode::FAST_DENSITY || mode == Mode::DEFAULT || mode == Mode::DENSITY;
    auto& a = c.algorithmControl;
    auto& p = c.postProcessing;
    // Goes with enableLeftRightCheck at the end of this function: exactly one of the two checks is
    // on, this one for the density group and the other for the rest.
    a.enableSwLeftRightCheck = density;
    c.censusTransform.noiseThresholdOffset = 0;
    // Both values fit the signed 8-bit member, whose range is -128 to 127.
    c.censusTransform.noiseThresholdScale = static_cast<std::int8_t>(density ? -40 : 84);
    c.confidenceMetrics.flatnessConfidenceThreshold = 4;
    c.confidenceMetrics.flatnessConfidenceWeight = density ? 4 : 2;
    c.confidenceMetrics.motionVectorConfidenceWeight = density ? 0 : 16;
    c.confidenceMetrics.occlusionConfidenceWeight = density ? 28 : 14;
    c.costAggregation.p1Config.enableAdaptive = false;
    c.costAggregation.p1Config.defaultValue = density ? 20 : 16;
    c.costAggregation.p2Config.enableAdaptive = false;
    c.costAggregation.p2Config.defaultValue = density ? 85 : 65;
    c.costMatching.enableSwConfidenceThresholding = false;
    p.adaptiveMedianFilter.enable = true;
    // The bounds lie just outside 0 to 255, so no 8-bit brightness falls beyond them. The other
    // group keeps the bounds it has.
    if (density) {
        p.brightnessFilter.minBrightness = -1;
        p.brightnessFilter.maxBrightness = 256;
    }
    using DecimationMode = StereoDepthConfig::PostProcessing::DecimationFilter::DecimationMode;
    p.decimationFilter.decimationFactor = 1;
    p.decimationFilter.decimationMode = density ? DecimationMode::PIXEL_SKIPPING : DecimationMode::NON_ZERO_MEAN;
    p.holeFilling.enable = !density;
    // The thresholds are written only where hole filling is on. The density group turns it off and
    // leaves them alone.
    if (!density) {
        p.holeFilling.highConfidenceThreshold = 240;
        p.holeFilling.fillConfidenceThreshold = 251;
        p.holeFilling.minValidDisparity = 1;
    }
    p.spatialFilter.enable = false;
    p.speckleFilter.enable = true;
    p.speckleFilter.speckleRange = 200;
    c.costMatching.confidenceThreshold = density ? 20 : 97;
    if (density) a.leftRightCheckThreshold = 4;
    p.median = density ? MedianFilter::KERNEL_5x5 : MedianFilter::MEDIAN_OFF;
    a.enableExtended = true;
    a.enableLeftRightCheck = !density;
}

}  // namespace tavk::node::presets
