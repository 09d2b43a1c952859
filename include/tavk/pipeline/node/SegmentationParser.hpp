#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/SegmentationParserConfig.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"

namespace spdlog {
class logger;
}

namespace tavk::node {

/// Semantic segmentation outputs to class-index maps (SegmentationMask). Runs on the host on
/// QRNC2 devices.
class TAVK_API SegmentationParser : public DeviceNodeCRTP<DeviceNode, SegmentationParser, SegmentationParserProperties>,
                           public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "SegmentationParser";

    ~SegmentationParser() override;

    /// The configuration the run loop starts with; changes reach it until the first runtime
    /// configuration arrives.
    std::shared_ptr<SegmentationParserConfig> initialConfig = std::make_shared<SegmentationParserConfig>();

    /// SegmentationParserConfig messages (confidence threshold, step size); each replaces the configuration
    /// from the next output on. Non-blocking, up to 4 queued.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::SegmentationParserConfig, false}}, false}};
    /// The network's output; blocking, up to 3 queued.
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    /// One SegmentationMask per network output: a class index per pixel (255: no class), tensor size
    /// divided by the step size, with the label names and the output's sequence number and timestamps.
    Output out{*this, {"out", "", {{DatatypeEnum::SegmentationMask, false}}}};

    /// Configures the parser from `head` (setNNArchiveHead) and links `output` to "input". Returns this node.
    std::shared_ptr<SegmentationParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    /// Configures the parser from the archive `model` stands for (an archive, a model-hub description or
    /// a model name) and links `output` to "input". Returns this node.
    std::shared_ptr<SegmentationParser> build(Node::Output& output, const ParserModel& model);
    /// Configures the parser from the archive's single "SegmentationParser" head. Throws
    /// std::runtime_error for a configuration other than V1 or with none or several such heads.
    void setNNArchive(const NNArchive& archive);
    /// Takes the output name, labels, background class, one-layer flag and confidence threshold that
    /// `head` gives. Throws std::runtime_error for a head that is not a "SegmentationParser" head or has
    /// more than one output.
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    /// The class names, one per output channel (index = class index); their count must match the
    /// channels unless the classes come in one layer.
    void setLabels(const std::vector<std::string>& labels) { properties.labels = labels; }
    /// The class names.
    std::vector<std::string> getLabels() const { return properties.labels; }
    /// Channel 0 is the background class and is never reported (default false).
    void setBackgroundClass(bool backgroundClass) { properties.backgroundClass = backgroundClass; }
    /// Whether channel 0 is the background class.
    bool getBackgroundClass() const { return properties.backgroundClass; }

    /// Runs the parser in a host thread instead of on the device (default false; QRNC2 devices always run
    /// it on the host).
    void setRunOnHost(bool runOnHost) { hostRun = runOnHost; }
    bool runOnHost() const override { return hostRun; }
    void buildInternal() override;
    void run() override;
    SegmentationParserProperties& getProperties() override { return properties; }

protected:
    friend class DeviceNodeCRTP<DeviceNode, SegmentationParser, SegmentationParserProperties>;
    /// For DeviceNodeCRTP::create: a parser for `device` (null: bound when a pipeline adopts it) with
    /// default settings.
    explicit SegmentationParser(std::shared_ptr<Device> device);
    /// For DeviceNodeCRTP::create: a parser for `device` taking over the record `props`.
    SegmentationParser(std::shared_ptr<Device> device, std::unique_ptr<SegmentationParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    NNArchive createNNArchive(NNModelDescription& description);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);
    void validateTensor(const std::optional<TensorInfo>& info) const;

    bool hostRun = false;
    std::shared_ptr<SegmentationParserConfig> currentConfig;
    std::optional<NNArchiveVersionedConfig> archiveConfig;
};

/// The tensor to parse: `preferred`, or the first tensor when it is empty.
TAVK_API std::string checkTensorName(const NNData& data, const std::string& preferred, spdlog::logger& logger);

}  // namespace tavk::node
