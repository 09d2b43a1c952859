/*
 * Edits the feature tracker configuration through chainable setters, and serializes both it and
 * the tracked features message. Some setters change a single field while their overloads replace a
 * whole settings group, so the order of calls matters: a group setter discards field changes made
 * to that group before it.
 */
#include "tavk/pipeline/datatype/FeatureTrackerConfig.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(FeatureTrackerConfig)
TAVK_REGISTER_DATATYPE_DECODER(TrackedFeatures)

FeatureTrackerConfig::~FeatureTrackerConfig() = default;

void FeatureTrackerConfig::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    std::vector<std::uint8_t> bytes;
    // The caller's metadata is replaced only once encoding has succeeded.
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, bytes);
    metadata = std::move(bytes);
    datatype = DatatypeEnum::FeatureTrackerConfig;
}

FeatureTrackerConfig& FeatureTrackerConfig::setCornerDetector(CornerDetector::Type type) {
    cornerDetector.type = type;
    return *this;
}
// Replaces the whole group, including numTargetFeatures, so setNumTargetFeatures has to be called
// after this to take effect.
FeatureTrackerConfig& FeatureTrackerConfig::setCornerDetector(const CornerDetector& detector) {
    cornerDetector = detector;
    return *this;
}
// Changes only the flag; the estimator type and its parameters stay, so motion estimation can be
// turned off and on again without loss.
FeatureTrackerConfig& FeatureTrackerConfig::setMotionEstimator(bool enable) {
    motionEstimator.enable = enable;
    return *this;
}
// Also overwrites the type and enable flag set by setOpticalFlow or setHwMotionEstimation.
FeatureTrackerConfig& FeatureTrackerConfig::setMotionEstimator(const MotionEstimator& estimator) {
    motionEstimator = estimator;
    return *this;
}
FeatureTrackerConfig& FeatureTrackerConfig::setOpticalFlow() {
    motionEstimator.type = MotionEstimator::Type::LUCAS_KANADE_OPTICAL_FLOW;
    motionEstimator.enable = true;
    return *this;
}
// Stores the parameters, then lets the overload without arguments select the type and enable the
// estimator.
FeatureTrackerConfig& FeatureTrackerConfig::setOpticalFlow(const MotionEstimator::OpticalFlow& flow) {
    motionEstimator.opticalFlow = flow;
    return setOpticalFlow();
}
// Optical flow parameters stay stored but are no longer selected, so a later setOpticalFlow()
// picks them up again.
FeatureTrackerConfig& FeatureTrackerConfig::setHwMotionEstimation() {
    motionEstimator.type = MotionEstimator::Type::HW_MOTION_ESTIMATION;
    motionEstimator.enable = true;
    return *this;
}
FeatureTrackerConfig& FeatureTrackerConfig::setNumTargetFeatures(std::int32_t count) {
    cornerDetector.numTargetFeatures = count;
    return *this;
}
FeatureTrackerConfig& FeatureTrackerConfig::setFeatureMaintainer(bool enable) {
    featureMaintainer.enable = enable;
    return *this;
}
// The enable flag is part of the group and is replaced too.
FeatureTrackerConfig& FeatureTrackerConfig::setFeatureMaintainer(const FeatureMaintainer& maintainer) {
    featureMaintainer = maintainer;
    return *this;
}

TrackedFeatures::~TrackedFeatures() = default;

void TrackedFeatures::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    std::vector<std::uint8_t> bytes;
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, bytes);
    metadata = std::move(bytes);
    datatype = DatatypeEnum::TrackedFeatures;
}

}  // namespace tavk
