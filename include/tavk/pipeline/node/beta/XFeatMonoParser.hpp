#pragma once

#include "tavk/utility/Export.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// XFeat feature networks on one camera: every frame's keypoints are matched against those of a
/// reference frame, which the application chooses with setTrigger, and sent as TrackedFeatures
/// (reference point with age 0, current point with age 1, one id per match).
class TAVK_API XFeatMonoParser
    : public ConfiguredParserNode<XFeatMonoParser, XFeatMonoParserProperties, DatatypeEnum::XFeatMonoParserConfig,
                                  DatatypeEnum::TrackedFeatures> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "XFeatMonoParser";

    ~XFeatMonoParser() override;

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
    /// Network input size; throws std::runtime_error when either is 0.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    /// The value set with setInputSize.
    std::pair<std::uint32_t, std::uint32_t> getInputSize() const { return properties.inputSize; }
    /// Size of the image the keypoints are reported in; throws when either is 0.
    void setOriginalSize(std::uint32_t width, std::uint32_t height);
    /// The value set with setOriginalSize.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> getOriginalSize() const { return properties.originalSize; }
    /// Most keypoints kept per image, best first.
    void setMaxKeypoints(std::int32_t maxKeypoints) { currentConfig->setMaxKeypoints(maxKeypoints); }
    /// The most keypoints kept.
    std::int32_t getMaxKeypoints() const { return currentConfig->getMaxKeypoints(); }
    /// The next frame with keypoints becomes the reference (safe from any thread).
    void setTrigger() { trigger.exchange(true); }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
    void setConfig(const NNArchiveVersionedConfig& config) override;

    std::atomic<bool> trigger{false};
};

}  // namespace tavk::beta::node
