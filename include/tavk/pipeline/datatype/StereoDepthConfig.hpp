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
/// sequence number and timestamps stay with the sender.
class TAVK_API StereoDepthConfig : public Buffer {
public:
    using MedianFilter = filters::params::MedianFilter;

    struct AlgorithmControl {
        /// The view the depth map is aligned to.
        enum class DepthAlign : std::int32_t { RECTIFIED_RIGHT = 0, RECTIFIED_LEFT = 1, CENTER = 2 };

        DepthAlign depthAlign = DepthAlign::RECTIFIED_RIGHT;
        LengthUnit depthUnit = LengthUnit::MILLIMETER;
        float customDepthUnitMultiplier = 1000.0f;
        bool enableLeftRightCheck = true;
        bool enableSwLeftRightCheck = false;
        bool enableExtended = false;
        bool enableSubpixel = true;
        std::int32_t leftRightCheckThreshold = 10;
        std::int32_t subpixelFractionalBits = 5;
        std::int32_t disparityShift = 0;
        std::optional<float> centerAlignmentShiftFactor;
        std::int32_t numInvalidateEdgePixels = 0;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(AlgorithmControl, depthAlign, depthUnit, customDepthUnitMultiplier, enableLeftRightCheck,
                         enableSwLeftRightCheck, enableExtended, enableSubpixel, leftRightCheckThreshold,
                         subpixelFractionalBits, disparityShift, centerAlignmentShiftFactor, numInvalidateEdgePixels)
    };

    struct PostProcessing {
        /// A post-processing stage named in `filteringOrder`; other values name no stage.
        enum class Filter : std::int32_t {
            NONE = 0,
            DECIMATION = 1,
            SPECKLE = 2,
            MEDIAN = 3,
            SPATIAL = 4,
            TEMPORAL = 5
        };

        struct BrightnessFilter {
            std::int32_t minBrightness = 0;
            std::int32_t maxBrightness = 256;
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(BrightnessFilter, minBrightness, maxBrightness)
        };
        struct DecimationFilter {
            enum class DecimationMode : std::int32_t { PIXEL_SKIPPING = 0, NON_ZERO_MEDIAN = 1, NON_ZERO_MEAN = 2 };
            std::uint32_t decimationFactor = 1;
            DecimationMode decimationMode = DecimationMode::PIXEL_SKIPPING;
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(DecimationFilter, decimationFactor, decimationMode)
        };
        struct HoleFilling {
            bool enable = true;
            std::uint8_t highConfidenceThreshold = 210;
            std::uint8_t fillConfidenceThreshold = 200;
            std::uint8_t minValidDisparity = 1;
            bool invalidateDisparities = true;
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(HoleFilling, enable, highConfidenceThreshold, fillConfidenceThreshold, minValidDisparity,
                             invalidateDisparities)
        };
        struct AdaptiveMedianFilter {
            bool enable = true;
            std::uint8_t confidenceThreshold = 200;
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(AdaptiveMedianFilter, enable, confidenceThreshold)
        };

        std::array<Filter, 5> filteringOrder = {Filter::MEDIAN, Filter::DECIMATION, Filter::SPECKLE, Filter::SPATIAL,
                                                Filter::TEMPORAL};
        MedianFilter median = MedianFilter::MEDIAN_OFF;
        std::int16_t bilateralSigmaValue = 0;
        filters::params::SpatialFilter spatialFilter;
        filters::params::TemporalFilter temporalFilter;
        filters::params::ThresholdFilter thresholdFilter;
        BrightnessFilter brightnessFilter;
        filters::params::SpeckleFilter speckleFilter;
        DecimationFilter decimationFilter;
        HoleFilling holeFilling;
        AdaptiveMedianFilter adaptiveMedianFilter;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(PostProcessing, filteringOrder, median, bilateralSigmaValue, spatialFilter, temporalFilter,
                         thresholdFilter, brightnessFilter, speckleFilter, decimationFilter, holeFilling,
                         adaptiveMedianFilter)
    };

    struct CensusTransform {
        enum class KernelSize : std::int32_t { AUTO = -1, KERNEL_5x5 = 0, KERNEL_7x7 = 1, KERNEL_7x9 = 2 };

        KernelSize kernelSize = KernelSize::AUTO;
        std::uint64_t kernelMask = 0;
        bool enableMeanMode = true;
        std::uint32_t threshold = 0;
        std::int8_t noiseThresholdOffset = 1;
        std::int8_t noiseThresholdScale = 1;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CensusTransform, kernelSize, kernelMask, enableMeanMode, threshold, noiseThresholdOffset,
                         noiseThresholdScale)
    };

    struct CostMatching {
        /// Number of disparities searched: 64 or 96.
        enum class DisparityWidth : std::uint32_t { DISPARITY_64 = 0, DISPARITY_96 = 1 };

        struct LinearEquationParameters {
            std::uint8_t alpha = 0;
            std::uint8_t beta = 2;
            std::uint8_t threshold = 127;
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(LinearEquationParameters, alpha, beta, threshold)
        };

        DisparityWidth disparityWidth = DisparityWidth::DISPARITY_96;
        bool enableCompanding = false;
        std::uint8_t invalidDisparityValue = 0;
        std::uint8_t confidenceThreshold = 55;
        bool enableSwConfidenceThresholding = false;
        LinearEquationParameters linearEquationParameters;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CostMatching, disparityWidth, enableCompanding, invalidDisparityValue, confidenceThreshold,
                         enableSwConfidenceThresholding, linearEquationParameters)
    };

    struct CostAggregation {
        struct P1Config {
            bool enableAdaptive = true;
            std::uint8_t defaultValue = 11;
            std::uint8_t edgeValue = 10;
            std::uint8_t smoothValue = 22;
            std::uint8_t edgeThreshold = 15;
            std::uint8_t smoothThreshold = 5;
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(P1Config, enableAdaptive, defaultValue, edgeValue, smoothValue, edgeThreshold,
                             smoothThreshold)
        };
        struct P2Config {
            bool enableAdaptive = true;
            std::uint8_t defaultValue = 33;
            std::uint8_t edgeValue = 22;
            std::uint8_t smoothValue = 63;
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(P2Config, enableAdaptive, defaultValue, edgeValue, smoothValue)
        };

        std::uint8_t divisionFactor = 1;
        std::uint16_t horizontalPenaltyCostP1 = 250;
        std::uint16_t horizontalPenaltyCostP2 = 500;
        std::uint16_t verticalPenaltyCostP1 = 250;
        std::uint16_t verticalPenaltyCostP2 = 500;
        P1Config p1Config;
        P2Config p2Config;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CostAggregation, divisionFactor, horizontalPenaltyCostP1, horizontalPenaltyCostP2,
                         verticalPenaltyCostP1, verticalPenaltyCostP2, p1Config, p2Config)
    };

    struct ConfidenceMetrics {
        std::uint8_t occlusionConfidenceWeight = 20;
        std::uint8_t motionVectorConfidenceWeight = 4;
        std::uint8_t motionVectorConfidenceThreshold = 1;
        std::uint8_t flatnessConfidenceWeight = 8;
        std::uint8_t flatnessConfidenceThreshold = 2;
        bool flatnessOverride = false;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(ConfidenceMetrics, occlusionConfidenceWeight, motionVectorConfidenceWeight,
                         motionVectorConfidenceThreshold, flatnessConfidenceWeight, flatnessConfidenceThreshold,
                         flatnessOverride)
    };

    AlgorithmControl algorithmControl;
    PostProcessing postProcessing;
    CensusTransform censusTransform;
    CostMatching costMatching;
    CostAggregation costAggregation;
    ConfidenceMetrics confidenceMetrics;
    ProcessorType filtersBackend = ProcessorType::CPU;

    StereoDepthConfig() = default;
    ~StereoDepthConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::StereoDepthConfig; }

    StereoDepthConfig& setDepthAlign(AlgorithmControl::DepthAlign align);
    StereoDepthConfig& setDepthUnit(LengthUnit unit);
    LengthUnit getDepthUnit() const;
    StereoDepthConfig& setCustomDepthUnitMultiplier(float multiplier);
    float getCustomDepthUnitMultiplier() const;
    StereoDepthConfig& setLeftRightCheck(bool enable);
    bool getLeftRightCheck() const;
    StereoDepthConfig& setExtendedDisparity(bool enable);
    bool getExtendedDisparity() const;
    StereoDepthConfig& setSubpixel(bool enable);
    bool getSubpixel() const;
    StereoDepthConfig& setLeftRightCheckThreshold(std::int32_t threshold);
    std::int32_t getLeftRightCheckThreshold() const;
    StereoDepthConfig& setSubpixelFractionalBits(std::int32_t bits);
    std::int32_t getSubpixelFractionalBits() const;
    StereoDepthConfig& setDisparityShift(std::int32_t shift);
    StereoDepthConfig& setNumInvalidateEdgePixels(std::int32_t pixels);
    StereoDepthConfig& setMedianFilter(MedianFilter median);
    MedianFilter getMedianFilter() const;
    StereoDepthConfig& setBilateralFilterSigma(std::uint16_t sigma);
    std::uint16_t getBilateralFilterSigma() const;
    /// Stored as the low 8 bits of `threshold`.
    StereoDepthConfig& setConfidenceThreshold(std::int32_t threshold);
    std::int32_t getConfidenceThreshold() const;
    StereoDepthConfig& setFiltersComputeBackend(ProcessorType backend);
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
