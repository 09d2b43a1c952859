#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// Ultra-Fast-Lane-Detection networks: one cluster of points per lane, from row-anchor scores.
class LaneDetectionParser : public DeviceNodeCRTP<BetaNode, LaneDetectionParser, LaneDetectionParserProperties> {
public:
    static constexpr const char* NAME = "LaneDetectionParser";

    ~LaneDetectionParser() override;

    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::Clusters, false}}}};

    std::shared_ptr<LaneDetectionParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    /// Also takes the input size from the archive's model input.
    std::shared_ptr<LaneDetectionParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    /// The head's settings only; the input size is left as it is.
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    std::vector<std::int64_t> getRowAnchors() const { return properties.rowAnchors; }
    /// Throws std::runtime_error for an empty list.
    void setRowAnchors(const std::vector<std::int64_t>& anchors);
    std::optional<std::int64_t> getGridingNum() const { return properties.gridingNum; }
    /// Throws std::runtime_error below 2.
    void setGridingNum(std::int64_t gridingNum);
    std::optional<std::int64_t> getClsNumPerLane() const { return properties.clsNumPerLane; }
    /// Throws std::runtime_error unless positive.
    void setClsNumPerLane(std::int64_t count);
    std::optional<InputSize> getInputSize() const { return properties.inputSize; }
    /// Network input width and height; throws std::runtime_error for a zero side.
    void setInputSize(std::uint32_t width, std::uint32_t height);

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    LaneDetectionParserProperties& getProperties() override { return properties; }

protected:
    friend class DeviceNodeCRTP<BetaNode, LaneDetectionParser, LaneDetectionParserProperties>;
    explicit LaneDetectionParser(std::shared_ptr<Device> device);
    LaneDetectionParser(std::shared_ptr<Device> device, std::unique_ptr<LaneDetectionParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    bool hostRun = false;
};

}  // namespace tavk::beta::node
