#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// FastSAM segmentation networks: one index mask per network result, holding everything found
/// or the one object a box or point prompt picks (255 where no mask lies).
class TAVK_API FastSAMParser : public ConfiguredParserNode<FastSAMParser, FastSAMParserProperties,
                                                  DatatypeEnum::FastSAMParserConfig, DatatypeEnum::SegmentationMask> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "FastSAMParser";

    ~FastSAMParser() override;

    // Act on the initial configuration (with its checks); a running loop sees changes only
    // through inputConfig.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    void setIouThreshold(float threshold) { currentConfig->setIouThreshold(threshold); }
    void setMaskConfidence(float threshold) { currentConfig->setMaskConfidence(threshold); }
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    float getIouThreshold() const { return currentConfig->getIouThreshold(); }
    float getMaskConfidence() const { return currentConfig->getMaskConfidence(); }
    void setPoints(std::int32_t x, std::int32_t y) { currentConfig->setPoints(x, y); }
    void setPointLabel(std::int32_t label) { currentConfig->setPointLabel(label); }
    void setBoundingBox(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
        currentConfig->setBoundingBox({x1, y1, x2, y2});
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> getPoints() const { return currentConfig->getPoints(); }
    std::optional<std::int32_t> getPointLabel() const { return currentConfig->getPointLabel(); }
    std::optional<std::array<std::int32_t, 4>> getBoundingBox() const { return currentConfig->getBoundingBox(); }
    /// "everything", "point" or "bbox" (exact); the point or box must be set first.
    void setPrompt(const std::string& prompt);
    std::string getPrompt() const;

    /// Throws std::runtime_error for 0 or less.
    void setNumClasses(std::int32_t numClasses);
    std::int32_t getNumClasses() const { return properties.numClasses; }
    void setYoloOutputs(const std::vector<std::string>& names) { properties.yoloOutputs = names; }
    std::vector<std::string> getYoloOutputs() const { return properties.yoloOutputs; }
    /// Empty: every output whose name holds "mask".
    void setMaskOutputs(const std::vector<std::string>& names) { properties.maskOutputs = names; }
    std::vector<std::string> getMaskOutputs() const { return properties.maskOutputs; }
    /// Empty: "protos_output".
    void setProtosOutput(const std::string& name) { properties.protosOutput = name; }
    std::string getProtosOutput() const { return properties.protosOutput; }

    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
