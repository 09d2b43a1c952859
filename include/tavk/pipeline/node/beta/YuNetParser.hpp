#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// YuNet face detection: the "loc", "conf" and "iou" outputs of the network become one
/// detection per face with five landmark keypoints. Empty layer names are found by prefix.
class YuNetParser : public DeviceNodeCRTP<BetaNode, YuNetParser, YuNetParserProperties> {
public:
    static constexpr const char* NAME = "YuNetParser";

    ~YuNetParser() override;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::YuNetParserConfig, false}}, false}};
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgDetections, false}}}};

    std::shared_ptr<YuNetParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<YuNetParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    // Act on the current configuration; a running loop sees changes only through inputConfig.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    void setIouThreshold(float threshold) { currentConfig->setIouThreshold(threshold); }
    float getIouThreshold() const { return currentConfig->getIouThreshold(); }
    void setMaxDetections(std::int32_t count) { currentConfig->setMaxDetections(count); }
    std::int32_t getMaxDetections() const { return currentConfig->getMaxDetections(); }

    /// Throws std::runtime_error "Input size must be greater than 0." for a zero side.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    std::optional<InputSize> getInputSize() const { return properties.inputSize; }
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    void setOutputLayerLoc(const std::string& name) { properties.locOutputLayerName = name; }
    std::string getOutputLayerLoc() const { return properties.locOutputLayerName; }
    void setOutputLayerConf(const std::string& name) { properties.confOutputLayerName = name; }
    std::string getOutputLayerConf() const { return properties.confOutputLayerName; }
    void setOutputLayerIou(const std::string& name) { properties.iouOutputLayerName = name; }
    std::string getOutputLayerIou() const { return properties.iouOutputLayerName; }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    /// The record with the current configuration copied into its initial configuration.
    YuNetParserProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<BetaNode, YuNetParser, YuNetParserProperties>;
    explicit YuNetParser(std::shared_ptr<Device> device);
    YuNetParser(std::shared_ptr<Device> device, std::unique_ptr<YuNetParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    std::shared_ptr<YuNetParserConfig> currentConfig;
    bool hostRun = false;
};

}  // namespace tavk::beta::node
