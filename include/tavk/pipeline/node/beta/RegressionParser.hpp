#pragma once

#include <memory>
#include <string>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// Regression networks: one prediction per value of one output tensor.
class RegressionParser : public DeviceNodeCRTP<BetaNode, RegressionParser, RegressionParserProperties> {
public:
    static constexpr const char* NAME = "RegressionParser";

    ~RegressionParser() override;

    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::Predictions, false}}}};

    std::shared_ptr<RegressionParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<RegressionParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    RegressionParserProperties& getProperties() override { return properties; }

protected:
    friend class DeviceNodeCRTP<BetaNode, RegressionParser, RegressionParserProperties>;
    explicit RegressionParser(std::shared_ptr<Device> device);
    RegressionParser(std::shared_ptr<Device> device, std::unique_ptr<RegressionParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    bool hostRun = false;
};

}  // namespace tavk::beta::node
