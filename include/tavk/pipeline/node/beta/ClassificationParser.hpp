#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// Single-label classification: every class with its probability, best first.
class ClassificationParser
    : public DeviceNodeCRTP<BetaNode, ClassificationParser, ClassificationParserProperties> {
public:
    static constexpr const char* NAME = "ClassificationParser";

    ~ClassificationParser() override;

    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::Classifications, false}}}};

    std::shared_ptr<ClassificationParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<ClassificationParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    std::vector<std::string> getClasses() const { return properties.classes; }
    /// Also sets the expected number of scores.
    void setClasses(const std::vector<std::string>& classes);
    bool getSoftmax() const { return properties.isSoftmax; }
    void setSoftmax(bool isSoftmax) { properties.isSoftmax = isSoftmax; }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    ClassificationParserProperties& getProperties() override { return properties; }

protected:
    friend class DeviceNodeCRTP<BetaNode, ClassificationParser, ClassificationParserProperties>;
    explicit ClassificationParser(std::shared_ptr<Device> device);
    ClassificationParser(std::shared_ptr<Device> device, std::unique_ptr<ClassificationParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    bool hostRun = false;
};

}  // namespace tavk::beta::node
