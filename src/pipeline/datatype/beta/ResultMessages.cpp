#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

#include <stdexcept>

#include "pipeline/datatype/MessageForms.hpp"

namespace tavk::beta {

namespace {

void requireSource(const std::optional<ImgTransformation>& source, const char* what) {
    if (!source)
        throw std::runtime_error(std::string("Source transformation is not set, cannot transform ") + what + ".");
}

}  // namespace

TAVK_DEFINE_MESSAGE_SERIALIZATION(Classifications)
std::string Classifications::getTopClass() const {
    if (classes.empty()) throw std::runtime_error("Classifications message contains no classes.");
    return classes.front();
}
float Classifications::getTopScore() const {
    if (scores.empty()) throw std::runtime_error("Classifications message contains no scores.");
    return scores.front();
}
void Classifications::transformToInternal(const ImgTransformation& target) {
    requireSource(transformation, "classifications");
    setTransformation(target);
}

TAVK_DEFINE_MESSAGE_SERIALIZATION(Keypoints)
void Keypoints::setKeypoints(const std::vector<Keypoint>& keypoints) {
    keypointsList.keypoints = keypoints;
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
void Map2D::transformToInternal(const ImgTransformation& target) {
    requireSource(transformation, "map");
    setTransformation(target);
}

}  // namespace tavk::beta
