#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <string>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// Embedding networks: checks the output can be identified and forwards the NNData itself.
class TAVK_API EmbeddingsParser : public ParserNode<EmbeddingsParser, EmbeddingsParserProperties, DatatypeEnum::NNData> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "EmbeddingsParser";

    ~EmbeddingsParser() override;

    /// The network output the parser reads.
    std::string getOutputLayerName() const { return properties.outputLayerName; }
    /// The network output the parser reads; empty: chosen as the class description says.
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
