/*
 * Holds the limits for filtering detections by confidence, size and region. The range setters
 * store bounds unchecked, so validate should be called once all are set. hasGeometryFilters treats
 * 0 and MAX_BOUND as no limit and ignores confidence.
 */
#include "tavk/pipeline/datatype/ImgDetectionsFilterConfig.hpp"

#include <cmath>

#include "serialization/MessageForms.hpp"

namespace tavk {

TAVK_DEFINE_MESSAGE_SERIALIZATION(ImgDetectionsFilterConfig)

ImgDetectionsFilterConfig& ImgDetectionsFilterConfig::setConfidenceRange(float min, float max) {
    minConfidence = min;
    maxConfidence = max;
    return *this;
}
ImgDetectionsFilterConfig& ImgDetectionsFilterConfig::setSizeRange(float min, float max) {
    minArea = min;
    maxArea = max;
    return *this;
}
ImgDetectionsFilterConfig& ImgDetectionsFilterConfig::setWidthRange(float min, float max) {
    minWidth = min;
    maxWidth = max;
    return *this;
}
ImgDetectionsFilterConfig& ImgDetectionsFilterConfig::setHeightRange(float min, float max) {
    minHeight = min;
    maxHeight = max;
    return *this;
}

bool ImgDetectionsFilterConfig::hasGeometryFilters() const {
    // `!=` on purpose: a NaN bound counts as set.
    return minArea != 0.0f || minWidth != 0.0f || minHeight != 0.0f || maxArea != MAX_BOUND || maxWidth != MAX_BOUND ||
           maxHeight != MAX_BOUND || regionOfInterest.has_value();
}

// Bounds must be strictly ordered, so an equal pair such as 0.5 and 0.5 fails.
bool ImgDetectionsFilterConfig::validate() const {
    // `<` is false for NaN, so a NaN bound fails here.
    if (!(minConfidence < maxConfidence) || !(minArea < maxArea) || !(minWidth < maxWidth) ||
        !(minHeight < maxHeight))
        return false;
    // Zero passes, and there is no upper limit.
    if (!std::isfinite(overlapIouThreshold) || overlapIouThreshold < 0.0f) return false;
    if (regionOfInterest) {
        const Rect& roi = *regionOfInterest;
        // An explicit declaration decides alone, whatever the coordinates. Only pixel regions
        // pass: undeclared, edges at 0.7 are refused and edges at 640 accepted.
        if (roi.hasNormalized) return !roi.normalized;
        // Without a declaration a rectangle inside the unit square reads as normalized.
        if (roi.x + roi.width <= 1.0f && roi.y + roi.height <= 1.0f) return false;
    }
    return true;
}

}  // namespace tavk
