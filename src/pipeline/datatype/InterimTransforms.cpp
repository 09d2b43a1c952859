// Placeholder until the image-transformation mapping is available on this branch.
#include <stdexcept>

#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

namespace tavk {

namespace {
// Shared last step of the transforms below. It throws std::logic_error, which is not a
// std::runtime_error, so a handler for the missing-source error does not catch this one. Because
// of [[noreturn]] the compiler knows that control does not come back to the caller.
[[noreturn]] void mappingUnavailable() {
    throw std::logic_error("Image transformation mapping is not available in this build.");
}
}  // namespace

// The check for a source transformation comes first, so a message without one reports that
// condition and not the unavailable mapping. Both paths leave by an exception before any member is
// changed, so the detections and their transformation stay as they were. The target is unnamed
// because it is not read. The transforms that follow keep the same order and differ only in the
// message text.
void ImgDetections::transformToInternal(const ImgTransformation&) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform detections.");
    mappingUnavailable();
}

void SpatialImgDetections::transformToInternal(const ImgTransformation&) {
    if (!transformation)
        throw std::runtime_error("Source transformation is not set, cannot transform spatial image detections.");
    mappingUnavailable();
}

void Tracklets::transformToInternal(const ImgTransformation&) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform tracklets.");
    mappingUnavailable();
}

void AprilTags::transformToInternal(const ImgTransformation&) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform AprilTags.");
    mappingUnavailable();
}

void beta::Keypoints::transformToInternal(const ImgTransformation&) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform keypoints.");
    mappingUnavailable();
}

void beta::Lines::transformToInternal(const ImgTransformation&) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform lines.");
    mappingUnavailable();
}

void beta::Clusters::transformToInternal(const ImgTransformation&) {
    if (!transformation) throw std::runtime_error("Source transformation is not set, cannot transform clusters.");
    mappingUnavailable();
}

}  // namespace tavk
