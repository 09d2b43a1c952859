#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Run-time configuration of the feature tracker (DatatypeEnum 23). Values pass to the tracker
/// unchanged; nothing is validated here.
class TAVK_API FeatureTrackerConfig : public Buffer {
public:
    struct CornerDetector {
        enum class Type : std::int32_t { HARRIS = 0, SHI_THOMASI = 1 };
        struct Thresholds {
            float initialValue = 0.0f;
            float min = 0.0f;
            float max = 0.0f;
            float decreaseFactor = 0.9f;
            float increaseFactor = 1.1f;
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(Thresholds, initialValue, min, max, decreaseFactor, increaseFactor)
        };
        Type type = Type::HARRIS;
        std::int32_t cellGridDimension = 4;
        std::int32_t numTargetFeatures = 320;
        std::int32_t numMaxFeatures = 0;
        Thresholds thresholds;
        bool enableSobel = true;
        bool enableSorting = true;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CornerDetector, type, cellGridDimension, numTargetFeatures, numMaxFeatures, thresholds,
                         enableSobel, enableSorting)
    };

    struct MotionEstimator {
        enum class Type : std::int32_t { LUCAS_KANADE_OPTICAL_FLOW = 0, HW_MOTION_ESTIMATION = 1 };
        struct OpticalFlow {
            std::int32_t pyramidLevels = 0;
            std::int32_t searchWindowWidth = 5;
            std::int32_t searchWindowHeight = 5;
            float epsilon = 0.01f;
            std::int32_t maxIterations = 9;
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(OpticalFlow, pyramidLevels, searchWindowWidth, searchWindowHeight, epsilon, maxIterations)
        };
        bool enable = true;
        Type type = Type::LUCAS_KANADE_OPTICAL_FLOW;
        OpticalFlow opticalFlow;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(MotionEstimator, enable, type, opticalFlow)
    };

    struct FeatureMaintainer {
        bool enable = true;
        float minimumDistanceBetweenFeatures = 50.0f;
        float lostFeatureErrorThreshold = 50000.0f;
        float trackedFeatureThreshold = 200000.0f;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(FeatureMaintainer, enable, minimumDistanceBetweenFeatures, lostFeatureErrorThreshold,
                         trackedFeatureThreshold)
    };

    CornerDetector cornerDetector;
    MotionEstimator motionEstimator;
    FeatureMaintainer featureMaintainer;

    FeatureTrackerConfig() = default;
    ~FeatureTrackerConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::FeatureTrackerConfig; }

    FeatureTrackerConfig& setCornerDetector(CornerDetector::Type type);
    FeatureTrackerConfig& setCornerDetector(const CornerDetector& detector);
    FeatureTrackerConfig& setMotionEstimator(bool enable);
    FeatureTrackerConfig& setMotionEstimator(const MotionEstimator& estimator);
    /// Optical flow on, parameters kept.
    FeatureTrackerConfig& setOpticalFlow();
    FeatureTrackerConfig& setOpticalFlow(const MotionEstimator::OpticalFlow& flow);
    FeatureTrackerConfig& setHwMotionEstimation();
    FeatureTrackerConfig& setNumTargetFeatures(std::int32_t count);
    FeatureTrackerConfig& setFeatureMaintainer(bool enable);
    FeatureTrackerConfig& setFeatureMaintainer(const FeatureMaintainer& maintainer);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(FeatureTrackerConfig, cornerDetector, motionEstimator, featureMaintainer)
};

}  // namespace tavk
