#pragma once

#include "tavk/utility/Export.hpp"
// Result messages of the model-specific parser nodes. Each carries the image transformation of
// the frame the network saw, so results can be moved into another image's geometry.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Keypoint.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/Transformable.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk::beta {

/// Class names with one score each, best first (DatatypeEnum 55).
class TAVK_API Classifications : public Buffer, public TransformableCRTP<Classifications> {
public:
    std::vector<std::string> classes;  ///< class names, best first
    std::vector<float> scores;         ///< their probabilities, 0 to 1, in the same order

    ~Classifications() override;
    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::Classifications; }

    /// Throws std::runtime_error when empty.
    std::string getTopClass() const;
    /// The best class's score; throws std::runtime_error when empty.
    float getTopScore() const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Classifications, sequenceNum, ts, tsDevice, tsSystem, transformation, classes, scores)

protected:
    void transformToInternal(const ImgTransformation& target) override;
};

/// One keypoint set with its skeleton edges (DatatypeEnum 56).
class TAVK_API Keypoints : public Buffer, public TransformableCRTP<Keypoints> {
public:
    KeypointsList keypointsList;  ///< the keypoints and their edges

    ~Keypoints() override;
    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::Keypoints; }

    /// A copy of the keypoints.
    std::vector<Keypoint> getKeypoints() const { return keypointsList.keypoints; }
    /// A copy of the edges (pairs of keypoint indices).
    std::vector<KeypointEdge> getEdges() const { return keypointsList.edges; }
    /// The keypoints' image coordinates.
    std::vector<Point2f> getPoints2f() const { return keypointsList.getPoints2f(); }
    /// The keypoints' coordinates with depth.
    std::vector<Point3f> getPoints3f() const { return keypointsList.getPoints3f(); }
    /// Replaces the keypoints and drops the edges.
    void setKeypoints(const std::vector<Keypoint>& keypoints);
    /// Checks the edges against the new keypoints; on failure nothing changes.
    void setKeypoints(const std::vector<Keypoint>& keypoints, const std::vector<KeypointEdge>& edges);
    /// Replaces the edges, checked against the keypoints as KeypointsList::setEdges does.
    void setEdges(const std::vector<KeypointEdge>& edges);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Keypoints, sequenceNum, ts, tsDevice, tsSystem, transformation, keypointsList)

protected:
    void transformToInternal(const ImgTransformation& target) override;
};

/// One line segment in image coordinates.
struct TAVK_API Line {
    Point2f startPoint;       ///< one end
    Point2f endPoint;         ///< the other end
    float confidence = 0.0f;  ///< 0 to 1
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Line, startPoint, endPoint, confidence)
};

/// Line segments (DatatypeEnum 59).
class TAVK_API Lines : public Buffer, public TransformableCRTP<Lines> {
public:
    std::vector<Line> lines;  ///< the segments

    ~Lines() override;
    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::Lines; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Lines, sequenceNum, ts, tsDevice, tsSystem, transformation, lines)

protected:
    void transformToInternal(const ImgTransformation& target) override;
};

/// One regression value.
struct TAVK_API Prediction {
    float prediction = 0.0f;  ///< the value, in the model's unit
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Prediction, prediction)
};

/// Regression values (DatatypeEnum 60).
class TAVK_API Predictions : public Buffer, public TransformableCRTP<Predictions> {
public:
    std::vector<Prediction> predictions;  ///< the values, in output order

    ~Predictions() override;
    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::Predictions; }

    /// Throws std::runtime_error when empty.
    float getFirstPrediction() const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Predictions, sequenceNum, ts, tsDevice, tsSystem, transformation, predictions)

protected:
    void transformToInternal(const ImgTransformation& target) override;
};

/// Image points that belong together.
struct TAVK_API Cluster {
    std::int32_t label = 0;       ///< the cluster's label
    std::vector<Point2f> points;  ///< its points
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Cluster, label, points)
};

/// Labelled clusters of image points (DatatypeEnum 57).
class TAVK_API Clusters : public Buffer, public TransformableCRTP<Clusters> {
public:
    std::vector<Cluster> clusters;  ///< the clusters

    ~Clusters() override;
    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::Clusters; }
    /// One point annotation per cluster, coloured along the cluster colour table; throws for
    /// more than 255 clusters.
    VisualizationMessage getVisualizationMessage() const override;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Clusters, sequenceNum, ts, tsDevice, tsSystem, transformation, clusters)

protected:
    void transformToInternal(const ImgTransformation& target) override;
};

/// A width × height map of floats carried in the payload (DatatypeEnum 58).
class TAVK_API Map2D : public Buffer, public TransformableCRTP<Map2D> {
public:
    std::uint64_t width = 0;   ///< columns of the map
    std::uint64_t height = 0;  ///< rows of the map

    Map2D() = default;
    /// Throws std::runtime_error unless values.size() == width × height (without overflow).
    Map2D(const std::vector<float>& values, std::uint64_t width, std::uint64_t height);
    ~Map2D() override;
    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::Map2D; }

    /// Same check as the constructor; on failure nothing changes.
    void setMap(const std::vector<float>& values, std::uint64_t width, std::uint64_t height);
    /// The same from a span.
    void setMap(std::span<const float> values, std::uint64_t width, std::uint64_t height);
    /// A copy of the values, row after row.
    std::vector<float> getMap() const;
    /// Columns of the map.
    std::uint64_t getWidth() const { return width; }
    /// Rows of the map.
    std::uint64_t getHeight() const { return height; }
    /// A BGR888i frame of the values through the plasma colour map; throws when the payload
    /// does not hold width × height values.
    VisualizationMessage getVisualizationMessage() const override;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Map2D, sequenceNum, ts, tsDevice, tsSystem, transformation, width, height)

protected:
    void transformToInternal(const ImgTransformation& target) override;
};

}  // namespace tavk::beta
