#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// M-LSD line-segment networks: segments from the hottest centres of the heat tensor and the
/// displacements of the tpMap tensor, normalised to the model input size.
class TAVK_API MLSDParser : public ConfiguredParserNode<MLSDParser, MLSDParserProperties, DatatypeEnum::MLSDParserConfig,
                                               DatatypeEnum::Lines> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "MLSDParser";

    ~MLSDParser() override;

    /// The network output holding the TPMap values.
    std::string getOutputLayerTPMap() const { return properties.outputLayerTPMap; }
    /// The network output holding the TPMap values; empty: found by name as the class description says.
    void setOutputLayerTPMap(const std::string& name) { properties.outputLayerTPMap = name; }
    /// The network output holding the Heat values.
    std::string getOutputLayerHeat() const { return properties.outputLayerHeat; }
    /// The network output holding the Heat values; empty: found by name as the class description says.
    void setOutputLayerHeat(const std::string& name) { properties.outputLayerHeat = name; }
    /// Throws std::runtime_error when either is 0.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    /// The value set with setInputSize.
    std::pair<std::uint32_t, std::uint32_t> getInputSize() const;
    // Act on the initial configuration (with its checks); a running loop sees changes only
    // through inputConfig.
    /// Most segments kept per message, strongest first.
    void setTopK(std::int32_t topK) { currentConfig->setTopK(topK); }
    /// Lowest score a result keeps.
    void setScoreThreshold(float threshold) { currentConfig->setScoreThreshold(threshold); }
    /// Shortest segment kept, in heat-map cells.
    void setDistanceThreshold(float threshold) { currentConfig->setDistanceThreshold(threshold); }
    /// The most segments kept.
    std::int32_t getTopK() const { return currentConfig->getTopK(); }
    /// The lowest score a result keeps.
    float getScoreThreshold() const { return currentConfig->getScoreThreshold(); }
    /// The shortest segment kept.
    float getDistanceThreshold() const { return currentConfig->getDistanceThreshold(); }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
    void setConfig(const NNArchiveVersionedConfig& config) override;
};

}  // namespace tavk::beta::node
