// Configuration messages without behaviour beyond their member lists and plain accessors.
#include "serialization/MessageForms.hpp"
#include "tavk/pipeline/datatype/AlignConfig.hpp"
#include "tavk/pipeline/datatype/BenchmarkReport.hpp"
#include "tavk/pipeline/datatype/DetectionParserConfig.hpp"
#include "tavk/pipeline/datatype/EdgeDetectorConfig.hpp"
#include "tavk/pipeline/datatype/ImageAlignConfig.hpp"
#include "tavk/pipeline/datatype/SegmentationParserConfig.hpp"
#include "tavk/pipeline/datatype/ThermalConfig.hpp"

namespace tavk {

// The setters below store their input unchanged, without clamping or checking it, so the caller
// must pass values that already suit the node that will use them.
TAVK_DEFINE_MESSAGE_SERIALIZATION(ThermalConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(BenchmarkReport)
TAVK_DEFINE_MESSAGE_SERIALIZATION(AlignConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(ImageAlignConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(EdgeDetectorConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(DetectionParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(SegmentationParserConfig)

void EdgeDetectorConfig::setSobelFilterKernels(const std::vector<std::vector<std::int32_t>>& horizontalKernel,
                                               const std::vector<std::vector<std::int32_t>>& verticalKernel) {
    // Both kernels are copied and replaced together, so to change one the caller must pass the
    // other again. Row lengths are not compared, neither within a kernel nor between the two.
    config.sobelFilterHorizontalKernel = horizontalKernel;
    config.sobelFilterVerticalKernel = verticalKernel;
}
EdgeDetectorConfig::EdgeDetectorConfigData EdgeDetectorConfig::getConfigData() const {
    // This is a copy: editing it has no effect on the message until the kernels are passed back
    // through the setter.
    return config;
}

DetectionParserConfig& DetectionParserConfig::setConfidenceThreshold(float threshold) {
    // Returns the object, so the two thresholds can be set in one chain; the
    // SegmentationParserConfig setters return nothing and need separate statements.
    confidenceThreshold = threshold;
    return *this;
}
float DetectionParserConfig::getConfidenceThreshold() const {
    return confidenceThreshold;
}
DetectionParserConfig& DetectionParserConfig::setIouThreshold(float threshold) {
    iouThreshold = threshold;
    return *this;
}
float DetectionParserConfig::getIouThreshold() const {
    return iouThreshold;
}

void SegmentationParserConfig::setConfidenceThreshold(float threshold) {
    confidenceThreshold = threshold;
}
float SegmentationParserConfig::getConfidenceThreshold() const {
    return confidenceThreshold;
}
void SegmentationParserConfig::setStepSize(std::uint32_t step) {
    // Zero is stored like any other step.
    stepSize = step;
}
std::uint32_t SegmentationParserConfig::getStepSize() const {
    return stepSize;
}

}  // namespace tavk
