#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <string>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// Networks whose output is one map of values (depth, density and the like): a Map2D of the
/// values, optionally min-max scaled to [0, 1].
class TAVK_API MapOutputParser : public ConfiguredParserNode<MapOutputParser, MapOutputParserProperties,
                                                    DatatypeEnum::MapOutputParserConfig, DatatypeEnum::Map2D> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "MapOutputParser";

    ~MapOutputParser() override;

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    // Act on the initial configuration; a running loop sees changes only through inputConfig.
    bool getMinMaxScaling() const { return currentConfig->getMinMaxScaling(); }
    void setMinMaxScaling(bool scaling) { currentConfig->setMinMaxScaling(scaling); }

    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
