#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

#include <stdexcept>

#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk::beta {

TAVK_REGISTER_DATATYPE_DECODER(Classifications)
TAVK_REGISTER_DATATYPE_DECODER(Keypoints)
TAVK_REGISTER_DATATYPE_DECODER(Lines)
TAVK_REGISTER_DATATYPE_DECODER(Predictions)
TAVK_REGISTER_DATATYPE_DECODER(Clusters)
TAVK_REGISTER_DATATYPE_DECODER(Map2D)

namespace {

template <class T>
void writeMetadata(const T& message, std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) {
    std::vector<std::uint8_t> bytes;
    utility::serialize<SerializationType::LIBNOP_BYTES>(message, bytes);
    metadata = std::move(bytes);
    datatype = message.getDatatype();
}

void requireSource(const std::optional<ImgTransformation>& source, const char* what) {
    if (!source)
        throw std::runtime_error(std::string("Source transformation is not set, cannot transform ") + what + ".");
}

}  // namespace

Classifications::~Classifications() = default;
void Classifications::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    writeMetadata(*this, metadata, datatype);
}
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

Keypoints::~Keypoints() = default;
void Keypoints::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    writeMetadata(*this, metadata, datatype);
}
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

Lines::~Lines() = default;
void Lines::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    writeMetadata(*this, metadata, datatype);
}

Predictions::~Predictions() = default;
void Predictions::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    writeMetadata(*this, metadata, datatype);
}
float Predictions::getFirstPrediction() const {
    if (predictions.empty()) throw std::runtime_error("Predictions message contains no predictions.");
    return predictions.front().prediction;
}
void Predictions::transformToInternal(const ImgTransformation& target) {
    requireSource(transformation, "predictions");
    setTransformation(target);
}

Clusters::~Clusters() = default;
void Clusters::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    writeMetadata(*this, metadata, datatype);
}

Map2D::~Map2D() = default;
void Map2D::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    writeMetadata(*this, metadata, datatype);
}
void Map2D::transformToInternal(const ImgTransformation& target) {
    requireSource(transformation, "map");
    setTransformation(target);
}

}  // namespace tavk::beta
