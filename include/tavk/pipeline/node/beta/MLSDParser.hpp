#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// M-LSD line-segment networks: segments from the hottest centres of the heat tensor and the
/// displacements of the tpMap tensor, normalised to the model input size.
class MLSDParser : public DeviceNodeCRTP<BetaNode, MLSDParser, MLSDParserProperties> {
public:
    static constexpr const char* NAME = "MLSDParser";

    ~MLSDParser() override;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::MLSDParserConfig, false}}, false}};
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::Lines, false}}}};

    std::shared_ptr<MLSDParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<MLSDParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    std::string getOutputLayerTPMap() const { return properties.outputLayerTPMap; }
    void setOutputLayerTPMap(const std::string& name) { properties.outputLayerTPMap = name; }
    std::string getOutputLayerHeat() const { return properties.outputLayerHeat; }
    void setOutputLayerHeat(const std::string& name) { properties.outputLayerHeat = name; }
    /// Throws std::runtime_error when either is 0.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    std::pair<std::uint32_t, std::uint32_t> getInputSize() const;
    // Act on the initial configuration (with its checks); a running loop sees changes only
    // through inputConfig.
    void setTopK(std::int32_t topK) { currentConfig->setTopK(topK); }
    void setScoreThreshold(float threshold) { currentConfig->setScoreThreshold(threshold); }
    void setDistanceThreshold(float threshold) { currentConfig->setDistanceThreshold(threshold); }
    std::int32_t getTopK() const { return currentConfig->getTopK(); }
    float getScoreThreshold() const { return currentConfig->getScoreThreshold(); }
    float getDistanceThreshold() const { return currentConfig->getDistanceThreshold(); }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    /// The record with the initial configuration copied into it.
    MLSDParserProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<BetaNode, MLSDParser, MLSDParserProperties>;
    explicit MLSDParser(std::shared_ptr<Device> device);
    MLSDParser(std::shared_ptr<Device> device, std::unique_ptr<MLSDParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    std::shared_ptr<MLSDParserConfig> currentConfig;
    bool hostRun = false;
};

}  // namespace tavk::beta::node
