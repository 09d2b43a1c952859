#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// Ultra-Fast-Lane-Detection networks: one cluster of points per lane, from row-anchor scores.
/// A model or an archive also gives the input size (from the model's input); a head alone leaves
/// it as it is.
class TAVK_API LaneDetectionParser
    : public ParserNode<LaneDetectionParser, LaneDetectionParserProperties, DatatypeEnum::Clusters> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "LaneDetectionParser";

    ~LaneDetectionParser() override;

    /// The network output the parser reads.
    std::string getOutputLayerName() const { return properties.outputLayerName; }
    /// The network output the parser reads; empty: chosen as the class description says.
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    /// The value set with setRowAnchors.
    std::vector<std::int64_t> getRowAnchors() const { return properties.rowAnchors; }
    /// Throws std::runtime_error for an empty list.
    void setRowAnchors(const std::vector<std::int64_t>& anchors);
    /// The value set with setGridingNum.
    std::optional<std::int64_t> getGridingNum() const { return properties.gridingNum; }
    /// Throws std::runtime_error below 2.
    void setGridingNum(std::int64_t gridingNum);
    /// The value set with setClsNumPerLane.
    std::optional<std::int64_t> getClsNumPerLane() const { return properties.clsNumPerLane; }
    /// Throws std::runtime_error unless positive.
    void setClsNumPerLane(std::int64_t count);
    /// The network input size set; empty: taken from the model.
    std::optional<InputSize> getInputSize() const { return properties.inputSize; }
    /// Network input width and height; throws std::runtime_error for a zero side.
    void setInputSize(std::uint32_t width, std::uint32_t height);

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
    void setConfig(const NNArchiveVersionedConfig& config) override;
};

}  // namespace tavk::beta::node
