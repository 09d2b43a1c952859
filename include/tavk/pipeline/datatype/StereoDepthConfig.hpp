#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/LengthUnit.hpp"
#include "tavk/common/ProcessorType.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/FilterParams.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Run-time configuration of the stereo depth engine. Only the configuration travels; the
/// sequence number and timestamps stay with the sender. The device interprets the values; the
/// host computes only getMaxDisparity from them.
class TAVK_API StereoDepthConfig : public Buffer {
public:
    /// The median kernel of the post-processing.
    using MedianFilter = filters::params::MedianFilter;

    /// Disparity search, validation and output unit.
    struct AlgorithmControl {
        /// The view the depth map is aligned to.
        enum class DepthAlign : std::int32_t {
            RECTIFIED_RIGHT = 0,  ///< The rectified right image (the default).
            RECTIFIED_LEFT = 1,   ///< The rectified left image.
            CENTER = 2            ///< A virtual view between the two cameras.
        };

        DepthAlign depthAlign = DepthAlign::RECTIFIED_RIGHT;  ///< View the depth is aligned to.
        LengthUnit depthUnit = LengthUnit::MILLIMETER;        ///< Unit of the depth values.
        float customDepthUnitMultiplier = 1000.0f;            ///< Depth units per metre when `depthUnit` is CUSTOM.
        bool enableLeftRightCheck = true;                     ///< Left-right consistency check of the disparities.
        bool enableSwLeftRightCheck = false;                  ///< Run the left-right check in software.
        bool enableExtended = false;                ///< Extended disparity: twice the search range, for near objects.
        bool enableSubpixel = true;                 ///< Subpixel disparity with `subpixelFractionalBits` fraction bits.
        std::int32_t leftRightCheckThreshold = 10;  ///< Largest left-right disparity difference kept, in pixels.
        std::int32_t subpixelFractionalBits = 5;    ///< Fraction bits of subpixel disparities (not checked here).
        std::int32_t disparityShift = 0;            ///< Shift of the disparity search range, in pixels.
        /// Shift factor when aligning to CENTER; empty: the device's choice.
        std::optional<float> centerAlignmentShiftFactor;
        std::int32_t numInvalidateEdgePixels = 0;  ///< Pixels at the image edges set invalid.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(AlgorithmControl, depthAlign, depthUnit, customDepthUnitMultiplier, enableLeftRightCheck,
                         enableSwLeftRightCheck, enableExtended, enableSubpixel, leftRightCheckThreshold,
                         subpixelFractionalBits, disparityShift, centerAlignmentShiftFactor, numInvalidateEdgePixels)
    };

    /// Filters run on the disparity after matching, and their order.
    struct PostProcessing {
        /// A post-processing stage named in `filteringOrder`; other values name no stage.
        enum class Filter : std::int32_t {
            NONE = 0,        ///< No stage.
            DECIMATION = 1,  ///< The decimation filter (active when its factor is above 1).
            SPECKLE = 2,     ///< The speckle filter (active when enabled).
            MEDIAN = 3,      ///< The median filter (active when its kernel is not off).
            SPATIAL = 4,     ///< The spatial filter (active when enabled).
            TEMPORAL = 5     ///< The temporal filter (active when enabled).
        };

        /// Invalidates depth where the image is too dark or too bright.
        struct BrightnessFilter {
            std::int32_t minBrightness = 0;    ///< Pixels darker than this get no depth.
            std::int32_t maxBrightness = 256;  ///< Pixels brighter than this get no depth (256: none).
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(BrightnessFilter, minBrightness, maxBrightness)
        };
        /// Shrinks the depth map by a whole factor.
        struct DecimationFilter {
            /// How a block of pixels becomes one.
            enum class DecimationMode : std::int32_t {
                PIXEL_SKIPPING = 0,   ///< Keep one pixel of each block.
                NON_ZERO_MEDIAN = 1,  ///< Median of the block's valid pixels.
                NON_ZERO_MEAN = 2     ///< Mean of the block's valid pixels.
            };
            std::uint32_t decimationFactor = 1;                              ///< Block side; 1 is off.
            DecimationMode decimationMode = DecimationMode::PIXEL_SKIPPING;  ///< How blocks are reduced.
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(DecimationFilter, decimationFactor, decimationMode)
        };
        /// Fills invalid pixels from confident neighbours.
        struct HoleFilling {
            bool enable = true;                          ///< Run the hole filling.
            std::uint8_t highConfidenceThreshold = 210;  ///< Confidence a pixel needs to fill others.
            std::uint8_t fillConfidenceThreshold = 200;  ///< Confidence below which a pixel may be filled.
            std::uint8_t minValidDisparity = 1;          ///< Smallest disparity counted as valid.
            bool invalidateDisparities = true;           ///< Invalidate the disparities the filling rejects.
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(HoleFilling, enable, highConfidenceThreshold, fillConfidenceThreshold, minValidDisparity,
                             invalidateDisparities)
        };
        /// A median filter applied where confidence is low.
        struct AdaptiveMedianFilter {
            bool enable = true;                      ///< Run the filter.
            std::uint8_t confidenceThreshold = 200;  ///< Confidence below which a pixel is filtered.
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(AdaptiveMedianFilter, enable, confidenceThreshold)
        };

        /// Order in which the post-processing filters run, first to last.
        std::array<Filter, 5> filteringOrder = {Filter::MEDIAN, Filter::DECIMATION, Filter::SPECKLE, Filter::SPATIAL,
                                                Filter::TEMPORAL};
        MedianFilter median = MedianFilter::MEDIAN_OFF;    ///< Median kernel (off by default).
        std::int16_t bilateralSigmaValue = 0;              ///< Sigma of the bilateral filter (0 by default).
        filters::params::SpatialFilter spatialFilter;      ///< Edge-preserving spatial smoothing.
        filters::params::TemporalFilter temporalFilter;    ///< Smoothing over frames.
        filters::params::ThresholdFilter thresholdFilter;  ///< Depth range kept (default 0..65535).
        BrightnessFilter brightnessFilter;                 ///< Brightness range that gets depth.
        filters::params::SpeckleFilter speckleFilter;      ///< Removes small disparity speckles.
        DecimationFilter decimationFilter;                 ///< Downscaling of the depth map.
        HoleFilling holeFilling;                           ///< Filling of invalid pixels.
        AdaptiveMedianFilter adaptiveMedianFilter;         ///< Median filtering of low-confidence pixels.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(PostProcessing, filteringOrder, median, bilateralSigmaValue, spatialFilter, temporalFilter,
                         thresholdFilter, brightnessFilter, speckleFilter, decimationFilter, holeFilling,
                         adaptiveMedianFilter)
    };

    /// The census transform the matching cost is built on.
    struct CensusTransform {
        /// Window of the census transform.
        enum class KernelSize : std::int32_t {
            AUTO = -1,       ///< The device chooses (the default).
            KERNEL_5x5 = 0,  ///< 5 x 5 pixels.
            KERNEL_7x7 = 1,  ///< 7 x 7 pixels.
            KERNEL_7x9 = 2   ///< 7 x 9 pixels.
        };

        KernelSize kernelSize = KernelSize::AUTO;  ///< Window size.
        std::uint64_t kernelMask = 0;              ///< Bit mask of the window pixels compared; 0: the device's default.
        bool enableMeanMode = true;                ///< Census in mean mode (comparisons against the window mean).
        std::uint32_t threshold = 0;               ///< Census comparison threshold.
        std::int8_t noiseThresholdOffset = 1;      ///< Offset of the noise threshold.
        std::int8_t noiseThresholdScale = 1;       ///< Scale of the noise threshold.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CensusTransform, kernelSize, kernelMask, enableMeanMode, threshold, noiseThresholdOffset,
                         noiseThresholdScale)
    };

    /// Disparity range, confidence and invalid value of the matching.
    struct CostMatching {
        /// Number of disparities searched: 64 or 96.
        enum class DisparityWidth : std::uint32_t {
            DISPARITY_64 = 0,  ///< 64 disparities (0..63).
            DISPARITY_96 = 1   ///< 96 disparities (0..95), the default.
        };

        /// Linear-equation parameters of the matching confidence, passed to the device.
        struct LinearEquationParameters {
            std::uint8_t alpha = 0;        ///< Weight alpha.
            std::uint8_t beta = 2;         ///< Weight beta.
            std::uint8_t threshold = 127;  ///< Threshold of the equation.
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(LinearEquationParameters, alpha, beta, threshold)
        };

        DisparityWidth disparityWidth = DisparityWidth::DISPARITY_96;  ///< Number of disparities searched.
        bool enableCompanding = false;           ///< Companded disparity search, whose largest disparity is 175.
        std::uint8_t invalidDisparityValue = 0;  ///< Value written for invalid disparities.
        /// Confidence threshold, 0..255: lower keeps only more confident disparities, 255 keeps all.
        std::uint8_t confidenceThreshold = 55;
        bool enableSwConfidenceThresholding = false;        ///< Apply the confidence threshold in software.
        LinearEquationParameters linearEquationParameters;  ///< Coefficients of the confidence.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CostMatching, disparityWidth, enableCompanding, invalidDisparityValue, confidenceThreshold,
                         enableSwConfidenceThresholding, linearEquationParameters)
    };

    /// Semi-global aggregation of the matching costs; P1 penalises disparity steps of 1, P2 larger steps.
    struct CostAggregation {
        /// The P1 penalty, optionally adapted to the image content.
        struct P1Config {
            bool enableAdaptive = true;        ///< Choose the penalty by the pixel's surroundings.
            std::uint8_t defaultValue = 11;    ///< Penalty when not adaptive.
            std::uint8_t edgeValue = 10;       ///< Penalty at edges.
            std::uint8_t smoothValue = 22;     ///< Penalty in smooth regions.
            std::uint8_t edgeThreshold = 15;   ///< Gradient above which a pixel counts as an edge.
            std::uint8_t smoothThreshold = 5;  ///< Gradient below which a pixel counts as smooth.
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(P1Config, enableAdaptive, defaultValue, edgeValue, smoothValue, edgeThreshold,
                             smoothThreshold)
        };
        /// The P2 penalty, optionally adapted to the image content.
        struct P2Config {
            bool enableAdaptive = true;      ///< Choose the penalty by the pixel's surroundings.
            std::uint8_t defaultValue = 33;  ///< Penalty when not adaptive.
            std::uint8_t edgeValue = 22;     ///< Penalty at edges.
            std::uint8_t smoothValue = 63;   ///< Penalty in smooth regions.
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(P2Config, enableAdaptive, defaultValue, edgeValue, smoothValue)
        };

        std::uint8_t divisionFactor = 1;              ///< Divisor of the aggregated costs.
        std::uint16_t horizontalPenaltyCostP1 = 250;  ///< P1 along horizontal paths.
        std::uint16_t horizontalPenaltyCostP2 = 500;  ///< P2 along horizontal paths.
        std::uint16_t verticalPenaltyCostP1 = 250;    ///< P1 along vertical paths.
        std::uint16_t verticalPenaltyCostP2 = 500;    ///< P2 along vertical paths.
        P1Config p1Config;                            ///< Adaptive P1.
        P2Config p2Config;                            ///< Adaptive P2.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CostAggregation, divisionFactor, horizontalPenaltyCostP1, horizontalPenaltyCostP2,
                         verticalPenaltyCostP1, verticalPenaltyCostP2, p1Config, p2Config)
    };

    /// Weights of the terms the disparity confidence is made of.
    struct ConfidenceMetrics {
        std::uint8_t occlusionConfidenceWeight = 20;       ///< Weight of the occlusion term.
        std::uint8_t motionVectorConfidenceWeight = 4;     ///< Weight of the motion-vector term.
        std::uint8_t motionVectorConfidenceThreshold = 1;  ///< Threshold of the motion-vector term.
        std::uint8_t flatnessConfidenceWeight = 8;         ///< Weight of the flatness (texture-less) term.
        std::uint8_t flatnessConfidenceThreshold = 2;      ///< Threshold of the flatness term.
        bool flatnessOverride = false;                     ///< Flatness override of the confidence computation.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(ConfidenceMetrics, occlusionConfidenceWeight, motionVectorConfidenceWeight,
                         motionVectorConfidenceThreshold, flatnessConfidenceWeight, flatnessConfidenceThreshold,
                         flatnessOverride)
    };

    AlgorithmControl algorithmControl;                  ///< Search, validation and unit.
    PostProcessing postProcessing;                      ///< Filters after matching.
    CensusTransform censusTransform;                    ///< The census transform.
    CostMatching costMatching;                          ///< Disparity range and confidence threshold.
    CostAggregation costAggregation;                    ///< Aggregation penalties.
    ConfidenceMetrics confidenceMetrics;                ///< Confidence weights.
    ProcessorType filtersBackend = ProcessorType::CPU;  ///< Processor that runs the post-processing filters.

    StereoDepthConfig() = default;
    ~StereoDepthConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::StereoDepthConfig; }

    /// Sets the view the depth is aligned to.
    StereoDepthConfig& setDepthAlign(AlgorithmControl::DepthAlign align);
    /// Sets the unit of the depth values.
    StereoDepthConfig& setDepthUnit(LengthUnit unit);
    /// The unit of the depth values.
    LengthUnit getDepthUnit() const;
    /// Sets the depth units per metre used with the CUSTOM unit.
    StereoDepthConfig& setCustomDepthUnitMultiplier(float multiplier);
    /// The depth units per metre used with the CUSTOM unit.
    float getCustomDepthUnitMultiplier() const;
    /// Turns the left-right consistency check on or off.
    StereoDepthConfig& setLeftRightCheck(bool enable);
    /// True when the left-right check is on.
    bool getLeftRightCheck() const;
    /// Turns extended disparity on or off.
    StereoDepthConfig& setExtendedDisparity(bool enable);
    /// True when extended disparity is on.
    bool getExtendedDisparity() const;
    /// Turns subpixel disparity on or off.
    StereoDepthConfig& setSubpixel(bool enable);
    /// True when subpixel disparity is on.
    bool getSubpixel() const;
    /// Sets the left-right check threshold, pixels.
    StereoDepthConfig& setLeftRightCheckThreshold(std::int32_t threshold);
    /// The left-right check threshold, pixels.
    std::int32_t getLeftRightCheckThreshold() const;
    /// Sets the subpixel fraction bits (not checked).
    StereoDepthConfig& setSubpixelFractionalBits(std::int32_t bits);
    /// The subpixel fraction bits.
    std::int32_t getSubpixelFractionalBits() const;
    /// Sets the shift of the disparity search range, pixels.
    StereoDepthConfig& setDisparityShift(std::int32_t shift);
    /// Sets the number of edge pixels made invalid.
    StereoDepthConfig& setNumInvalidateEdgePixels(std::int32_t pixels);
    /// Sets the median kernel of the post-processing.
    StereoDepthConfig& setMedianFilter(MedianFilter median);
    /// The median kernel of the post-processing.
    MedianFilter getMedianFilter() const;
    /// Sets the bilateral filter's sigma (stored as a signed 16-bit value).
    StereoDepthConfig& setBilateralFilterSigma(std::uint16_t sigma);
    /// The bilateral filter's sigma.
    std::uint16_t getBilateralFilterSigma() const;
    /// Stored as the low 8 bits of `threshold`.
    StereoDepthConfig& setConfidenceThreshold(std::int32_t threshold);
    /// The confidence threshold, 0..255.
    std::int32_t getConfidenceThreshold() const;
    /// Sets the processor that runs the post-processing filters.
    StereoDepthConfig& setFiltersComputeBackend(ProcessorType backend);
    /// The processor that runs the post-processing filters.
    ProcessorType getFiltersComputeBackend() const;

    /// The largest value a disparity pixel of the output can take. When a post-processing
    /// filter other than the median runs last, the output is rescaled to exactly 8192.
    float getMaxDisparity() const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(StereoDepthConfig, algorithmControl, postProcessing, censusTransform, costMatching,
                     costAggregation, confidenceMetrics, filtersBackend)
};

}  // namespace tavk
