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
    /// How corners are found in each image.
    struct CornerDetector {
        /// The corner score.
        enum class Type : std::int32_t {
            HARRIS = 0,      ///< Harris corner score
            SHI_THOMASI = 1  ///< Shi-Tomasi (minimum eigenvalue) corner score
        };
        /// The corner-score threshold, which the tracker adapts between `min` and `max`.
        struct Thresholds {
            float initialValue = 0.0f;    ///< starting threshold
            float min = 0.0f;             ///< lower bound of the threshold
            float max = 0.0f;             ///< upper bound of the threshold
            float decreaseFactor = 0.9f;  ///< factor the threshold is multiplied by when it is lowered
            float increaseFactor = 1.1f;  ///< factor the threshold is multiplied by when it is raised
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(Thresholds, initialValue, min, max, decreaseFactor, increaseFactor)
        };
        Type type = Type::HARRIS;  ///< the corner score
        /// The image is split into this many cells across and down, each given its share of the features.
        std::int32_t cellGridDimension = 4;
        std::int32_t numTargetFeatures = 320;  ///< number of features the detector aims for per image
        std::int32_t numMaxFeatures = 0;       ///< maximum number of features
        Thresholds thresholds;                 ///< the adaptive score threshold
        bool enableSobel = true;               ///< Sobel filtering in the detector
        bool enableSorting = true;             ///< sort the detected features by score
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CornerDetector, type, cellGridDimension, numTargetFeatures, numMaxFeatures, thresholds,
                         enableSobel, enableSorting)
    };

    /// How features are followed from frame to frame.
    struct MotionEstimator {
        /// The estimation method.
        enum class Type : std::int32_t {
            LUCAS_KANADE_OPTICAL_FLOW = 0,  ///< pyramidal Lucas-Kanade optical flow (`opticalFlow`)
            HW_MOTION_ESTIMATION = 1        ///< the device's hardware motion estimator
        };
        /// Parameters of the Lucas-Kanade optical flow.
        struct OpticalFlow {
            std::int32_t pyramidLevels = 0;       ///< number of image pyramid levels
            std::int32_t searchWindowWidth = 5;   ///< search window width, pixels
            std::int32_t searchWindowHeight = 5;  ///< search window height, pixels
            float epsilon = 0.01f;                ///< convergence threshold of the iterative search
            std::int32_t maxIterations = 9;       ///< iteration limit of the search
            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(OpticalFlow, pyramidLevels, searchWindowWidth, searchWindowHeight, epsilon, maxIterations)
        };
        bool enable = true;                           ///< follow features from frame to frame
        Type type = Type::LUCAS_KANADE_OPTICAL_FLOW;  ///< the estimation method
        OpticalFlow opticalFlow;                      ///< parameters of the optical flow
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(MotionEstimator, enable, type, opticalFlow)
    };

    /// How tracked features are kept, dropped and replenished.
    struct FeatureMaintainer {
        bool enable = true;  ///< feature maintenance on
        /// Smallest distance between two features.
        float minimumDistanceBetweenFeatures = 50.0f;
        float lostFeatureErrorThreshold = 50000.0f;  ///< tracking error above which a feature counts as lost
        float trackedFeatureThreshold = 200000.0f;   ///< threshold the maintainer applies to keep a tracked feature
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(FeatureMaintainer, enable, minimumDistanceBetweenFeatures, lostFeatureErrorThreshold,
                         trackedFeatureThreshold)
    };

    CornerDetector cornerDetector;        ///< corner detection
    MotionEstimator motionEstimator;      ///< motion estimation
    FeatureMaintainer featureMaintainer;  ///< feature maintenance

    /// The defaults above: Harris corners, Lucas-Kanade optical flow, maintainer on.
    FeatureTrackerConfig() = default;
    ~FeatureTrackerConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::FeatureTrackerConfig; }

    // The setters return this message, so calls chain.

    /// Sets only the corner score of `cornerDetector`.
    FeatureTrackerConfig& setCornerDetector(CornerDetector::Type type);
    /// Replaces `cornerDetector`.
    FeatureTrackerConfig& setCornerDetector(const CornerDetector& detector);
    /// Sets only the `enable` flag of `motionEstimator`.
    FeatureTrackerConfig& setMotionEstimator(bool enable);
    /// Replaces `motionEstimator`.
    FeatureTrackerConfig& setMotionEstimator(const MotionEstimator& estimator);
    /// Optical flow on, parameters kept.
    FeatureTrackerConfig& setOpticalFlow();
    /// Optical flow on with these parameters.
    FeatureTrackerConfig& setOpticalFlow(const MotionEstimator::OpticalFlow& flow);
    /// Hardware motion estimation on; the optical-flow parameters stay.
    FeatureTrackerConfig& setHwMotionEstimation();
    /// Sets the number of features the corner detector aims for.
    FeatureTrackerConfig& setNumTargetFeatures(std::int32_t count);
    /// Sets only the `enable` flag of `featureMaintainer`.
    FeatureTrackerConfig& setFeatureMaintainer(bool enable);
    /// Replaces `featureMaintainer`.
    FeatureTrackerConfig& setFeatureMaintainer(const FeatureMaintainer& maintainer);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(FeatureTrackerConfig, cornerDetector, motionEstimator, featureMaintainer)
};

}  // namespace tavk
