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

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::SegmentationParserConfig, false}}, false}};
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::SegmentationMask, false}}}};

    std::shared_ptr<SegmentationParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<SegmentationParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    void setLabels(const std::vector<std::string>& labels) { properties.labels = labels; }
    std::vector<std::string> getLabels() const { return properties.labels; }
    void setBackgroundClass(bool backgroundClass) { properties.backgroundClass = backgroundClass; }
    bool getBackgroundClass() const { return properties.backgroundClass; }

    void setRunOnHost(bool runOnHost) { hostRun = runOnHost; }
    bool runOnHost() const override { return hostRun; }
    void buildInternal() override;
    void run() override;
    SegmentationParserProperties& getProperties() override { return properties; }

protected:
    friend class DeviceNodeCRTP<DeviceNode, SegmentationParser, SegmentationParserProperties>;
    explicit SegmentationParser(std::shared_ptr<Device> device);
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
