/*
 * Serializes the beta parser configurations and guards their fields against values outside the
 * accepted ranges. Most setters go through setValidated(), which tries the change on a copy, asks
 * that class's validate() and touches the real object only on success. A few setters check their
 * argument directly or store it unchecked. Rejected values raise std::runtime_error, and the
 * configuration then keeps its previous state.
 */
#include "tavk/pipeline/datatype/BetaParserConfigs.hpp"

#include <stdexcept>

#include "serialization/MessageForms.hpp"

namespace tavk::beta {

// The macro also defines the destructor and registers the decoder, so each configuration may
// appear in this list only once.
TAVK_DEFINE_MESSAGE_SERIALIZATION(FastSAMParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(HRNetParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(SuperAnimalParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(MLSDParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(MPPalmDetectionParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(SCRFDParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(YuNetParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(PPTextDetectionParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(RFDETRParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(ClassificationSequenceParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(MapOutputParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(XFeatMonoParserConfig)
TAVK_DEFINE_MESSAGE_SERIALIZATION(XFeatStereoParserConfig)

namespace {

// These texts are shared by several classes. setValidated() throws the text passed in by the
// setter, whichever of the checks failed.
constexpr const char* CONFIDENCE = "Confidence threshold must be between 0 and 1.";
constexpr const char* IOU = "IoU threshold must be between 0 and 1.";
constexpr const char* MAX_DETECTIONS = "Maximum detections must be positive.";
constexpr const char* SCORE = "Score threshold must be between 0 and 1.";

// Closed range; NaN fails.
bool unit(float value) {
    // Written as comparisons that must hold, because every comparison with NaN is false; testing
    // for value < 0 or value > 1 would let NaN through.
    return value >= 0.0f && value <= 1.0f;
}

// Applies `change` only when a copy with the change passes the whole configuration's check.
template <class Config, class Change>
void setValidated(Config& config, Change change, const char* message) {
    // The check covers the whole configuration, so a setter also fails when a different field is
    // already out of range. Two fields that are both invalid therefore cannot be repaired one at a
    // time through these setters.
    Config candidate = config;
    change(candidate);
    if (!candidate.validate()) throw std::runtime_error(message);
    // The change runs a second time, now on the real object, so it must have the same effect on
    // each call and must not consume what it captured.
    change(config);
}

}  // namespace

// Has two stages: values that are present must be in range whatever the prompt is, and then the
// selected prompt must have the data it needs. A bad bounding box thus fails even while the prompt
// is EVERYTHING.
bool FastSAMParserConfig::validate() const {
    if (!unit(confidenceThreshold) || !unit(iouThreshold) || !unit(maskConfidence)) return false;
    if (pointLabel && *pointLabel != 0 && *pointLabel != 1) return false;
    if (boundingBox) {
        const auto& [x1, y1, x2, y2] = *boundingBox;
        // Only the far corner has to be positive, so a box may begin outside the image: {-5, -5,
        // 10, 10} passes, while {10, 0, 10, 20} fails because it has no width.
        if (!(x2 > 0 && y2 > 0 && x1 < x2 && y1 < y2)) return false;
    }
    switch (prompt) {
        case Prompt::EVERYTHING:
            return true;
        case Prompt::POINT:
            // Both the point and its label are required; either one alone is not enough.
            return points.has_value() && pointLabel.has_value();
        case Prompt::BBOX:
            return boundingBox.has_value();
    }
    // Reached when the prompt holds a value outside the enumerators, which counts as invalid.
    return false;
}

namespace {
constexpr const char* FASTSAM_INVALID = "Invalid FastSAM parser configuration.";
}

void FastSAMParserConfig::setConfidenceThreshold(float threshold) {
    setValidated(
        *this, [&](FastSAMParserConfig& c) { c.confidenceThreshold = threshold; }, FASTSAM_INVALID);
}
void FastSAMParserConfig::setIouThreshold(float threshold) {
    setValidated(
        *this, [&](FastSAMParserConfig& c) { c.iouThreshold = threshold; }, FASTSAM_INVALID);
}
void FastSAMParserConfig::setMaskConfidence(float threshold) {
    setValidated(
        *this, [&](FastSAMParserConfig& c) { c.maskConfidence = threshold; }, FASTSAM_INVALID);
}
// The data must be set before the prompt that uses it. For POINT, call setPoints() and
// setPointLabel() first; for BBOX, call setBoundingBox() first. In the other order validate()
// finds the data missing and this throws.
void FastSAMParserConfig::setPrompt(Prompt value) {
    setValidated(
        *this, [&](FastSAMParserConfig& c) { c.prompt = value; },
        "The selected FastSAM prompt is missing its required data.");
}
void FastSAMParserConfig::setPoints(std::int32_t x, std::int32_t y) {
    // Stored without a check, since validate() asks only whether a point is present and puts no
    // range on its coordinates.
    points = std::make_pair(x, y);
}
void FastSAMParserConfig::setPointLabel(std::int32_t label) {
    setValidated(
        *this, [&](FastSAMParserConfig& c) { c.pointLabel = label; }, "FastSAM point label must be 0 or 1.");
}
void FastSAMParserConfig::setBoundingBox(const std::array<std::int32_t, 4>& box) {
    setValidated(
        *this, [&](FastSAMParserConfig& c) { c.boundingBox = box; },
        "FastSAM bounding box must have ordered coordinates and positive x2/y2 values.");
}

bool HRNetParserConfig::validate() const {
    return unit(scoreThreshold);
}
void HRNetParserConfig::setScoreThreshold(float threshold) {
    setValidated(
        *this, [&](HRNetParserConfig& c) { c.scoreThreshold = threshold; }, SCORE);
}

bool SuperAnimalParserConfig::validate() const {
    return unit(scoreThreshold);
}
void SuperAnimalParserConfig::setScoreThreshold(float threshold) {
    setValidated(
        *this, [&](SuperAnimalParserConfig& c) { c.scoreThreshold = threshold; }, SCORE);
}

bool MLSDParserConfig::validate() const {
    // The distance has no upper bound, and NaN fails here too because the comparison is then
    // false.
    return topK > 0 && unit(scoreThreshold) && distanceThreshold >= 0.0f;
}
void MLSDParserConfig::setTopK(std::int32_t value) {
    setValidated(
        *this, [&](MLSDParserConfig& c) { c.topK = value; }, "Top K must be positive.");
}
void MLSDParserConfig::setScoreThreshold(float threshold) {
    setValidated(
        *this, [&](MLSDParserConfig& c) { c.scoreThreshold = threshold; }, SCORE);
}
void MLSDParserConfig::setDistanceThreshold(float threshold) {
    setValidated(
        *this, [&](MLSDParserConfig& c) { c.distanceThreshold = threshold; },
        "Distance threshold must be nonnegative.");
}

// Defines validate() and three setters for a class that has exactly these three limits. It uses
// unit(), setValidated() and the message constants, so it has to be expanded after them and within
// this namespace. A class whose rules differ, such as YuNetParserConfig, writes its methods out.
#define TAVK_BETA_DETECTION_CONFIG_DEFINITION(Class)                                  \
    bool Class::validate() const {                                                    \
        return unit(confidenceThreshold) && unit(iouThreshold) && maxDetections > 0;  \
    }                                                                                 \
    void Class::setConfidenceThreshold(float threshold) {                             \
        setValidated(                                                                 \
            *this, [&](Class& c) { c.confidenceThreshold = threshold; }, CONFIDENCE); \
    }                                                                                 \
    void Class::setIouThreshold(float threshold) {                                    \
        setValidated(                                                                 \
            *this, [&](Class& c) { c.iouThreshold = threshold; }, IOU);               \
    }                                                                                 \
    void Class::setMaxDetections(std::int32_t value) {                                \
        setValidated(                                                                 \
            *this, [&](Class& c) { c.maxDetections = value; }, MAX_DETECTIONS);       \
    }

TAVK_BETA_DETECTION_CONFIG_DEFINITION(MPPalmDetectionParserConfig)
TAVK_BETA_DETECTION_CONFIG_DEFINITION(SCRFDParserConfig)

// YuNet's limit has no range: 0 or below means no limit to the suppression.
bool YuNetParserConfig::validate() const {
    return unit(confidenceThreshold) && unit(iouThreshold);
}
void YuNetParserConfig::setConfidenceThreshold(float threshold) {
    setValidated(
        *this, [&](YuNetParserConfig& c) { c.confidenceThreshold = threshold; }, CONFIDENCE);
}
void YuNetParserConfig::setIouThreshold(float threshold) {
    setValidated(
        *this, [&](YuNetParserConfig& c) { c.iouThreshold = threshold; }, IOU);
}
void YuNetParserConfig::setMaxDetections(std::int32_t value) {
    // validate() does not look at maxDetections, so this can throw only when one of the two
    // thresholds is already out of range; hence the general message.
    setValidated(
        *this, [&](YuNetParserConfig& c) { c.maxDetections = value; }, "Invalid YuNet parser configuration.");
}

bool PPTextDetectionParserConfig::validate() const {
    // A mask threshold takes the place of the IoU threshold of the other detection configurations,
    // and the limit must be at least 1.
    return unit(confidenceThreshold) && unit(maskThreshold) && maxDetections > 0;
}
void PPTextDetectionParserConfig::setConfidenceThreshold(float threshold) {
    setValidated(
        *this, [&](PPTextDetectionParserConfig& c) { c.confidenceThreshold = threshold; }, CONFIDENCE);
}
void PPTextDetectionParserConfig::setMaskThreshold(float threshold) {
    setValidated(
        *this, [&](PPTextDetectionParserConfig& c) { c.maskThreshold = threshold; },
        "Mask threshold must be between 0 and 1.");
}
void PPTextDetectionParserConfig::setMaxDetections(std::int32_t value) {
    setValidated(
        *this, [&](PPTextDetectionParserConfig& c) { c.maxDetections = value; }, MAX_DETECTIONS);
}

bool RFDETRParserConfig::validate() const {
    // The mask confidence is checked even if no masks are wanted, so it must hold a value from 0
    // to 1 at all times.
    return unit(confidenceThreshold) && maxDetections > 0 && unit(maskConfidence);
}
void RFDETRParserConfig::setConfidenceThreshold(float threshold) {
    setValidated(
        *this, [&](RFDETRParserConfig& c) { c.confidenceThreshold = threshold; }, CONFIDENCE);
}
void RFDETRParserConfig::setMaxDetections(std::int32_t value) {
    setValidated(
        *this, [&](RFDETRParserConfig& c) { c.maxDetections = value; }, MAX_DETECTIONS);
}
void RFDETRParserConfig::setMaskConfidence(float threshold) {
    setValidated(
        *this, [&](RFDETRParserConfig& c) { c.maskConfidence = threshold; },
        "Mask confidence must be between 0 and 1.");
}

bool ClassificationSequenceParserConfig::validate() const {
    // An empty list is valid and ignores nothing.
    for (const auto index : ignoredIndexes) {
        if (index < 0) return false;
    }
    return true;
}
void ClassificationSequenceParserConfig::setIgnoredIndexes(const std::vector<std::int32_t>& indexes) {
    // The whole list is checked before the assignment, so one negative entry rejects all of it and
    // the previous list stays. Order and duplicates are kept as given.
    for (const auto index : indexes) {
        if (index < 0) throw std::runtime_error("Ignored indexes must be nonnegative.");
    }
    ignoredIndexes = indexes;
}

void XFeatMonoParserConfig::setMaxKeypoints(std::int32_t value) {
    // Checks only the argument and does not consult the rest of the configuration, so it succeeds
    // for any value from 1 upwards.
    if (value <= 0) throw std::runtime_error("Maximum keypoints must be positive.");
    maxKeypoints = value;
}
void XFeatStereoParserConfig::setMaxKeypoints(std::int32_t value) {
    // Same rule as for the mono configuration: 0 is refused and does not mean unlimited, unlike
    // the limit of YuNetParserConfig.
    if (value <= 0) throw std::runtime_error("Maximum keypoints must be positive.");
    maxKeypoints = value;
}

}  // namespace tavk::beta
