#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// XFeat feature networks on two cameras: the i-th outputs of "referenceInput" and
/// "targetInput" are matched and sent as TrackedFeatures (reference point with age 0, target
/// point with age 1, one id per match).
class TAVK_API XFeatStereoParser : public ConfiguredParserCore<XFeatStereoParser, XFeatStereoParserProperties,
                                                      DatatypeEnum::XFeatStereoParserConfig> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "XFeatStereoParser";

    ~XFeatStereoParser() override;

    Input referenceInput{*this, {"referenceInput", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Input targetInput{*this, {"targetInput", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::TrackedFeatures, false}}}};

    std::shared_ptr<XFeatStereoParser> build(Node::Output& reference, Node::Output& target, const nn_archive::v1::Head& head);
    std::shared_ptr<XFeatStereoParser> build(Node::Output& reference, Node::Output& target, const ParserModel& model);

    std::string getOutputLayerFeats() const { return properties.outputLayerFeats; }
    void setOutputLayerFeats(const std::string& name) { properties.outputLayerFeats = name; }
    std::string getOutputLayerKeypoints() const { return properties.outputLayerKeypoints; }
    void setOutputLayerKeypoints(const std::string& name) { properties.outputLayerKeypoints = name; }
    std::string getOutputLayerHeatmaps() const { return properties.outputLayerHeatmaps; }
    void setOutputLayerHeatmaps(const std::string& name) { properties.outputLayerHeatmaps = name; }
    /// Network input size of both images; throws std::runtime_error when either is 0.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    std::pair<std::uint32_t, std::uint32_t> getInputSize() const { return properties.inputSize; }
    /// Size of the images the keypoints are reported in; throws when either is 0.
    void setOriginalSize(std::uint32_t width, std::uint32_t height);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> getOriginalSize() const { return properties.originalSize; }
    void setMaxKeypoints(std::int32_t maxKeypoints) { currentConfig->setMaxKeypoints(maxKeypoints); }
    std::int32_t getMaxKeypoints() const { return currentConfig->getMaxKeypoints(); }
    /// Pairs are formed by arrival order; a pair whose timestamps differ by more than this is
    /// reported once with a warning (a lost message shifts every later pair). Default 50 ms.
    void setPairTolerance(std::chrono::microseconds tolerance) { pairTolerance = tolerance; }
    std::chrono::microseconds getPairTolerance() const { return pairTolerance; }

    void run() override;

protected:
    using ConfiguredParserCore::ConfiguredParserCore;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
    void setConfig(const NNArchiveVersionedConfig& config) override;

    std::chrono::microseconds pairTolerance{50000};
};

}  // namespace tavk::beta::node
