#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// One class distribution per sequence position (text recognition and the like): the best class
/// of each position, optionally without repeats and ignored classes, optionally joined into words.
class TAVK_API ClassificationSequenceParser
    : public ConfiguredParserNode<ClassificationSequenceParser, ClassificationSequenceParserProperties,
                                  DatatypeEnum::ClassificationSequenceParserConfig, DatatypeEnum::Classifications> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ClassificationSequenceParser";

    ~ClassificationSequenceParser() override;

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

    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
