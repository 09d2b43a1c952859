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

    Input referenceInput{
        *this, {"referenceInput", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};  ///< the network output of the
                                                                                         ///< reference image
    Input targetInput{*this,
                      {"targetInput", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};  ///< the network output of
                                                                                             ///< the target image
    Output out{*this,
               {"out", "", {{DatatypeEnum::TrackedFeatures, false}}}};  ///< the matched keypoints, as tracked features

    /// Takes the head's settings and reads the two outputs.
    std::shared_ptr<XFeatStereoParser> build(Node::Output& reference, Node::Output& target, const nn_archive::v1::Head& head);
    /// Takes the settings of the model's head and reads the two outputs.
    std::shared_ptr<XFeatStereoParser> build(Node::Output& reference, Node::Output& target, const ParserModel& model);

    /// The network output holding the Feats values.
    std::string getOutputLayerFeats() const { return properties.outputLayerFeats; }
    /// The network output holding the Feats values; empty: found by name as the class description says.
    void setOutputLayerFeats(const std::string& name) { properties.outputLayerFeats = name; }
    /// The network output holding the Keypoints values.
    std::string getOutputLayerKeypoints() const { return properties.outputLayerKeypoints; }
    /// The network output holding the Keypoints values; empty: found by name as the class description says.
    void setOutputLayerKeypoints(const std::string& name) { properties.outputLayerKeypoints = name; }
    /// The network output holding the Heatmaps values.
    std::string getOutputLayerHeatmaps() const { return properties.outputLayerHeatmaps; }
    /// The network output holding the Heatmaps values; empty: found by name as the class description says.
    void setOutputLayerHeatmaps(const std::string& name) { properties.outputLayerHeatmaps = name; }
    /// Network input size of both images; throws std::runtime_error when either is 0.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    /// The value set with setInputSize.
    std::pair<std::uint32_t, std::uint32_t> getInputSize() const { return properties.inputSize; }
    /// Size of the images the keypoints are reported in; throws when either is 0.
    void setOriginalSize(std::uint32_t width, std::uint32_t height);
    /// The value set with setOriginalSize.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> getOriginalSize() const { return properties.originalSize; }
    /// Most keypoints kept per image, best first.
    void setMaxKeypoints(std::int32_t maxKeypoints) { currentConfig->setMaxKeypoints(maxKeypoints); }
    /// The most keypoints kept.
    std::int32_t getMaxKeypoints() const { return currentConfig->getMaxKeypoints(); }
    /// Pairs are formed by arrival order; a pair whose timestamps differ by more than this is
    /// reported once with a warning (a lost message shifts every later pair). Default 50 ms.
    void setPairTolerance(std::chrono::microseconds tolerance) { pairTolerance = tolerance; }
    /// The value set with setPairTolerance.
    std::chrono::microseconds getPairTolerance() const { return pairTolerance; }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ConfiguredParserCore::ConfiguredParserCore;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
    void setConfig(const NNArchiveVersionedConfig& config) override;

    std::chrono::microseconds pairTolerance{50000};
};

}  // namespace tavk::beta::node
