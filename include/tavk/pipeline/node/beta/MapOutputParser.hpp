#pragma once

#include <memory>
#include <string>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// Networks whose output is one map of values (depth, density and the like): a Map2D of the
/// values, optionally min-max scaled to [0, 1].
class MapOutputParser : public DeviceNodeCRTP<BetaNode, MapOutputParser, MapOutputParserProperties> {
public:
    static constexpr const char* NAME = "MapOutputParser";

    ~MapOutputParser() override;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::MapOutputParserConfig, false}}, false}};
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::Map2D, false}}}};

    std::shared_ptr<MapOutputParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<MapOutputParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    // Act on the initial configuration; a running loop sees changes only through inputConfig.
    bool getMinMaxScaling() const { return currentConfig->getMinMaxScaling(); }
    void setMinMaxScaling(bool scaling) { currentConfig->setMinMaxScaling(scaling); }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    /// The record with the initial configuration copied into it.
    MapOutputParserProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<BetaNode, MapOutputParser, MapOutputParserProperties>;
    explicit MapOutputParser(std::shared_ptr<Device> device);
    MapOutputParser(std::shared_ptr<Device> device, std::unique_ptr<MapOutputParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    std::shared_ptr<MapOutputParserConfig> currentConfig;
    bool hostRun = false;
};

}  // namespace tavk::beta::node
