/*
 * Implements the beta result messages: their serialization, access to their leading entries and
 * the conversion of a float map to and from raw bytes. The transforms here only exchange the
 * stored transformation and leave the values alone; those of Keypoints, Lines and Clusters are
 * defined elsewhere.
 */
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

#include <cstring>
#include <stdexcept>

#include "serialization/MessageForms.hpp"

namespace tavk::beta {

namespace {

void requireSource(const std::optional<ImgTransformation>& source, const char* what) {
    if (!source)
        throw std::runtime_error(std::string("Source transformation is not set, cannot transform ") + what + ".");
}

}  // namespace

TAVK_DEFINE_MESSAGE_SERIALIZATION(Classifications)
std::string Classifications::getTopClass() const {
    // The first entry is taken without comparing scores, so the list has to be filled with the
    // best class first. getTopScore() relies on the same order in scores.
    if (classes.empty()) throw std::runtime_error("Classifications message contains no classes.");
    return classes.front();
}
float Classifications::getTopScore() const {
    if (scores.empty()) throw std::runtime_error("Classifications message contains no scores.");
    return scores.front();
}
void Classifications::transformToInternal(const ImgTransformation& target) {
    // The target replaces the source only if there was one, so a message never gains a
    // transformation through this call.
    requireSource(transformation, "classifications");
    setTransformation(target);
}

TAVK_DEFINE_MESSAGE_SERIALIZATION(Keypoints)
void Keypoints::setKeypoints(const std::vector<Keypoint>& keypoints) {
    keypointsList.keypoints = keypoints;
    // Edges set for the earlier keypoints are dropped, as they need not fit the new list. Callers
    // who want edges use the overload below or call setEdges() afterwards.
    keypointsList.edges.clear();
}
void Keypoints::setKeypoints(const std::vector<Keypoint>& keypoints, const std::vector<KeypointEdge>& edges) {
    keypointsList.setKeypoints(keypoints, edges);
}
void Keypoints::setEdges(const std::vector<KeypointEdge>& edges) {
    keypointsList.setEdges(edges);
}

TAVK_DEFINE_MESSAGE_SERIALIZATION(Lines)

TAVK_DEFINE_MESSAGE_SERIALIZATION(Predictions)
float Predictions::getFirstPrediction() const {
    if (predictions.empty()) throw std::runtime_error("Predictions message contains no predictions.");
    return predictions.front().prediction;
}
void Predictions::transformToInternal(const ImgTransformation& target) {
    requireSource(transformation, "predictions");
    setTransformation(target);
}

TAVK_DEFINE_MESSAGE_SERIALIZATION(Clusters)

TAVK_DEFINE_MESSAGE_SERIALIZATION(Map2D)
Map2D::Map2D(const std::vector<float>& values, std::uint64_t width, std::uint64_t height) {
    setMap(values, width, height);
}
void Map2D::setMap(const std::vector<float>& values, std::uint64_t w, std::uint64_t h) {
    setMap(std::span<const float>(values), w, h);
}
void Map2D::setMap(std::span<const float> values, std::uint64_t w, std::uint64_t h) {
    // The product is checked in 64 bits: a wrapped width × height must not match a short list.
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(w, h, &count) || count != values.size())
        throw std::runtime_error("Map2D: map size does not match width*height");
    // The floats are stored as raw bytes in the message payload. A 3 x 2 map needs 6 values and
    // fills 24 bytes.
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    setData(std::move(bytes));
    // The dimensions change only after the size check and setData() have succeeded, so a rejected
    // map leaves the old width and height in place.
    width = w;
    height = h;
}
std::vector<float> Map2D::getMap() const {
    const auto bytes = getData();
    // Whole floats only: a payload of 10 bytes gives 2 values. Copying with memcpy avoids reading
    // floats from bytes that may not be aligned for them.
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}
void Map2D::transformToInternal(const ImgTransformation& target) {
    requireSource(transformation, "map");
    setTransformation(target);
}

}  // namespace tavk::beta
