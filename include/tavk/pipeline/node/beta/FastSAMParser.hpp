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
    /// Lowest confidence a result keeps, 0 to 1.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    /// Overlap above which suppression drops the weaker of two results, 0 to 1.
    void setIouThreshold(float threshold) { currentConfig->setIouThreshold(threshold); }
    /// Lowest mask probability a pixel needs to belong to a mask, 0 to 1.
    void setMaskConfidence(float threshold) { currentConfig->setMaskConfidence(threshold); }
    /// The lowest confidence a result keeps.
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    /// The suppression overlap.
    float getIouThreshold() const { return currentConfig->getIouThreshold(); }
    /// The lowest mask probability counted as inside.
    float getMaskConfidence() const { return currentConfig->getMaskConfidence(); }
    /// The pixel of the "point" prompt, in input pixels.
    void setPoints(std::int32_t x, std::int32_t y) { currentConfig->setPoints(x, y); }
    /// The "point" prompt's label: 1 adds the masks covering the point, 0 subtracts them.
    void setPointLabel(std::int32_t label) { currentConfig->setPointLabel(label); }
    /// The box of the "bbox" prompt: x1, y1, x2, y2 in input pixels.
    void setBoundingBox(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
        currentConfig->setBoundingBox({x1, y1, x2, y2});
    }
    /// The "point" prompt's pixel, when set.
    std::optional<std::pair<std::int32_t, std::int32_t>> getPoints() const { return currentConfig->getPoints(); }
    /// The "point" prompt's label, when set.
    std::optional<std::int32_t> getPointLabel() const { return currentConfig->getPointLabel(); }
    /// The "bbox" prompt's box, when set.
    std::optional<std::array<std::int32_t, 4>> getBoundingBox() const { return currentConfig->getBoundingBox(); }
    /// "everything", "point" or "bbox" (exact); the point or box must be set first.
    void setPrompt(const std::string& prompt);
    /// The value set with setPrompt.
    std::string getPrompt() const;

    /// Throws std::runtime_error for 0 or less.
    void setNumClasses(std::int32_t numClasses);
    /// The value set with setNumClasses.
    std::int32_t getNumClasses() const { return properties.numClasses; }
    /// The YOLO box outputs to read; empty: the outputs whose names contain "_yolo".
    void setYoloOutputs(const std::vector<std::string>& names) { properties.yoloOutputs = names; }
    /// The YOLO box outputs read.
    std::vector<std::string> getYoloOutputs() const { return properties.yoloOutputs; }
    /// Empty: every output whose name holds "mask".
    void setMaskOutputs(const std::vector<std::string>& names) { properties.maskOutputs = names; }
    /// The value set with setMaskOutputs.
    std::vector<std::string> getMaskOutputs() const { return properties.maskOutputs; }
    /// Empty: "protos_output".
    void setProtosOutput(const std::string& name) { properties.protosOutput = name; }
    /// The value set with setProtosOutput.
    std::string getProtosOutput() const { return properties.protosOutput; }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
