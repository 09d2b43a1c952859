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

    /// The network output the parser reads.
    std::string getOutputLayerName() const { return properties.outputLayerName; }
    /// The network output the parser reads; empty: chosen as the class description says.
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    // Act on the initial configuration; a running loop sees changes only through inputConfig.
    /// Whether the map is scaled to 0..1.
    bool getMinMaxScaling() const { return currentConfig->getMinMaxScaling(); }
    /// Scales each map to 0..1 by its own minimum and maximum.
    void setMinMaxScaling(bool scaling) { currentConfig->setMinMaxScaling(scaling); }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
