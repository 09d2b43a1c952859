#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// PaddlePaddle text-detection networks: rotated text boxes from the probability map, scored by
/// the mean probability inside each.
class PPTextDetectionParser : public DeviceNodeCRTP<BetaNode, PPTextDetectionParser, PPTextDetectionParserProperties> {
public:
    static constexpr const char* NAME = "PPTextDetectionParser";

    ~PPTextDetectionParser() override;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::PPTextDetectionParserConfig, false}}, false}};
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgDetections, false}}}};

    std::shared_ptr<PPTextDetectionParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<PPTextDetectionParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    // Act on the initial configuration (with its checks); a running loop sees changes only
    // through inputConfig.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    void setMaskThreshold(float threshold) { currentConfig->setMaskThreshold(threshold); }
    void setMaxDetections(std::int32_t count) { currentConfig->setMaxDetections(count); }
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    float getMaskThreshold() const { return currentConfig->getMaskThreshold(); }
    std::int32_t getMaxDetections() const { return currentConfig->getMaxDetections(); }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    /// The record with the initial configuration copied into it.
    PPTextDetectionParserProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<BetaNode, PPTextDetectionParser, PPTextDetectionParserProperties>;
    explicit PPTextDetectionParser(std::shared_ptr<Device> device);
    PPTextDetectionParser(std::shared_ptr<Device> device, std::unique_ptr<PPTextDetectionParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    std::shared_ptr<PPTextDetectionParserConfig> currentConfig;
    bool hostRun = false;
};

}  // namespace tavk::beta::node
