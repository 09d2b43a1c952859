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

/// One class distribution per sequence position (text recognition and the like): the best class
/// of each position, optionally without repeats and ignored classes, optionally joined into words.
class ClassificationSequenceParser
    : public DeviceNodeCRTP<BetaNode, ClassificationSequenceParser, ClassificationSequenceParserProperties> {
public:
    static constexpr const char* NAME = "ClassificationSequenceParser";

    ~ClassificationSequenceParser() override;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::ClassificationSequenceParserConfig, false}}, false}};
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::Classifications, false}}}};

    std::shared_ptr<ClassificationSequenceParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<ClassificationSequenceParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    std::vector<std::string> getClasses() const { return properties.classes; }
    void setClasses(const std::vector<std::string>& classes);
    bool getSoftmax() const { return properties.isSoftmax; }
    void setSoftmax(bool isSoftmax) { properties.isSoftmax = isSoftmax; }

    // Act on the current configuration; a running loop sees changes only through inputConfig.
    std::vector<std::int32_t> getIgnoredIndexes() const { return currentConfig->getIgnoredIndexes(); }
    void setIgnoredIndexes(const std::vector<std::int32_t>& indexes) { currentConfig->setIgnoredIndexes(indexes); }
    bool getRemoveDuplicates() const { return currentConfig->getRemoveDuplicates(); }
    void setRemoveDuplicates(bool value) { currentConfig->setRemoveDuplicates(value); }
    bool getConcatenateClasses() const { return currentConfig->getConcatenateClasses(); }
    void setConcatenateClasses(bool value) { currentConfig->setConcatenateClasses(value); }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    /// The record with the current configuration copied into its initial configuration.
    ClassificationSequenceParserProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<BetaNode, ClassificationSequenceParser, ClassificationSequenceParserProperties>;
    explicit ClassificationSequenceParser(std::shared_ptr<Device> device);
    ClassificationSequenceParser(std::shared_ptr<Device> device,
                                 std::unique_ptr<ClassificationSequenceParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    std::shared_ptr<ClassificationSequenceParserConfig> currentConfig;
    bool hostRun = false;
};

}  // namespace tavk::beta::node
