#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// MediaPipe palm detection: scores and 18-value regressions over the hand-tracker anchors of a
/// square input of `scale` pixels become one rotated box per palm. The two tensors are told
/// apart by their shape.
class MPPalmDetectionParser : public DeviceNodeCRTP<BetaNode, MPPalmDetectionParser, MPPalmDetectionParserProperties> {
public:
    static constexpr const char* NAME = "MPPalmDetectionParser";

    ~MPPalmDetectionParser() override;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::MPPalmDetectionParserConfig, false}}, false}};
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgDetections, false}}}};

    std::shared_ptr<MPPalmDetectionParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<MPPalmDetectionParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    /// Exactly two names, else std::runtime_error and the names stay as they were.
    void setOutputLayerNames(const std::vector<std::string>& names);
    std::vector<std::string> getOutputLayerNames() const { return properties.outputLayerNames; }
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    /// Side of the square network input in pixels (such as 128 or 192).
    void setScale(std::int32_t scale) { properties.scale = scale; }
    std::int32_t getScale() const { return properties.scale; }

    // Act on the current configuration; a running loop sees changes only through inputConfig.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    void setIouThreshold(float threshold) { currentConfig->setIouThreshold(threshold); }
    float getIouThreshold() const { return currentConfig->getIouThreshold(); }
    void setMaxDetections(std::int32_t count) { currentConfig->setMaxDetections(count); }
    std::int32_t getMaxDetections() const { return currentConfig->getMaxDetections(); }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    /// The record with the current configuration copied into its initial configuration.
    MPPalmDetectionParserProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<BetaNode, MPPalmDetectionParser, MPPalmDetectionParserProperties>;
    explicit MPPalmDetectionParser(std::shared_ptr<Device> device);
    MPPalmDetectionParser(std::shared_ptr<Device> device, std::unique_ptr<MPPalmDetectionParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    std::shared_ptr<MPPalmDetectionParserConfig> currentConfig;
    bool hostRun = false;
};

}  // namespace tavk::beta::node
