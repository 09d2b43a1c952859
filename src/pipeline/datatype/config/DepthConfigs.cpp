// Neural, GPU and ToF depth configurations and the virtual pattern projection configuration.
#include <algorithm>

#include "serialization/MessageForms.hpp"
#include "tavk/pipeline/datatype/GPUStereoConfig.hpp"
#include "tavk/pipeline/datatype/NeuralDepthConfig.hpp"
#include "tavk/pipeline/datatype/ToFConfig.hpp"
#include "tavk/pipeline/datatype/VppConfig.hpp"

namespace tavk {

TAVK_DEFINE_MESSAGE_SERIALIZATION(NeuralDepthConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(GPUStereoConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(ToFConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(VppConfig)

NeuralDepthConfig& NeuralDepthConfig::setDepthUnit(LengthUnit unit) {
    algorithmControl.depthUnit = unit;
    return *this;
}
LengthUnit NeuralDepthConfig::getDepthUnit() const {
    return algorithmControl.depthUnit;
}
NeuralDepthConfig& NeuralDepthConfig::setCustomDepthUnitMultiplier(float multiplier) {
    // Stored independently of the unit: this call does not change depthUnit, and setDepthUnit
    // leaves the multiplier as it was.
    algorithmControl.customDepthUnitMultiplier = multiplier;
    return *this;
}
float NeuralDepthConfig::getCustomDepthUnitMultiplier() const {
    return algorithmControl.customDepthUnitMultiplier;
}
NeuralDepthConfig& NeuralDepthConfig::setConfidenceThreshold(std::uint8_t threshold) {
    // The parameter is already a byte, so unlike the GPUStereoConfig setter there is nothing to
    // clamp here.
    postProcessing.confidenceThreshold = threshold;
    return *this;
}
std::uint8_t NeuralDepthConfig::getConfidenceThreshold() const {
    return postProcessing.confidenceThreshold;
}
NeuralDepthConfig& NeuralDepthConfig::setEdgeThreshold(std::uint8_t threshold) {
    postProcessing.edgeThreshold = threshold;
    return *this;
}
std::uint8_t NeuralDepthConfig::getEdgeThreshold() const {
    return postProcessing.edgeThreshold;
}

GPUStereoConfig& GPUStereoConfig::setConfidenceThreshold(std::int32_t threshold) {
    // Clamping has to come before the cast: 300 becomes 255 and -5 becomes 0, where the cast alone
    // would wrap them to 44 and 251. The getter therefore may return a different number from the
    // one passed in.
    confidenceThreshold = static_cast<std::uint8_t>(std::clamp(threshold, 0, 255));
    return *this;
}
std::int32_t GPUStereoConfig::getConfidenceThreshold() const {
    return confidenceThreshold;
}

ToFConfig& ToFConfig::setMedianFilter(filters::params::MedianFilter value) {
    median = value;
    return *this;
}

// Replaces the phase unwrap threshold along with the profile, so a caller who wants a threshold of
// their own must set it after this call. The median filter is not touched.
void ToFConfig::setProfilePreset(Profile value) {
    profile = value;
    // A value without a case here is still stored as the profile, but the threshold stays as it
    // was, so a new profile needs its own case.
    switch (value) {
        case Profile::FAR_RANGE:
            phaseUnwrapErrorThreshold = 50;
            break;
        case Profile::BALANCED:
            phaseUnwrapErrorThreshold = 75;
            break;
        case Profile::CLOSE_RANGE:
            phaseUnwrapErrorThreshold = 130;
            break;
    }
}

}  // namespace tavk
