/*
 * Turns a sequence of class scores into one classification message. Class names, layer and softmax
 * flag come from properties and stay as set up, while the ignored indexes and the two flags for
 * duplicates and concatenation live in a configuration that messages on inputConfig can replace
 * during a run. In each pass the configuration is taken first and the data read next, so a new
 * configuration already applies to the data of its own pass.
 */
#include "tavk/pipeline/node/beta/ClassificationSequenceParser.hpp"

#include <spdlog/async_logger.h>

#include "pipeline/node/beta/ClassificationHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/serialization/JsonInteger.hpp"

namespace tavk::beta::node {

namespace cu = utilities::ClassificationUtils;

ClassificationSequenceParser::~ClassificationSequenceParser() = default;

void ClassificationSequenceParser::setClasses(const std::vector<std::string>& classes) {
    properties.classes = classes;
    properties.nClasses = static_cast<std::int64_t>(classes.size());
}

void ClassificationSequenceParser::setConfig(const nn_archive::v1::Head& head) {
    // Runs before the extra metadata is checked, so a bad entry further down throws with the
    // common classification settings already applied.
    parser::applyClassificationHead(properties, head, NAME);
    const auto& extra = head.metadata.metadataJson;
    std::vector<std::int32_t> ignored;
    if (extra.is_object()) {
        const auto it = extra.find("ignored_indexes");
        if (it != extra.end() && !it->is_null()) {
            if (!it->is_array()) throw std::runtime_error("Ignored indexes must be a list.");
            for (const auto& entry : *it) {
                if (!entry.is_number_integer()) throw std::runtime_error("All ignored indexes must be integers.");
                // An index beyond 32 bits would wrap into another class's.
                ignored.push_back(::tavk::utility::serialization::readInteger<std::int32_t>(
                    entry, ::tavk::utility::serialization::Fraction::refused,
                    [](const std::string& why) { throw std::runtime_error("Ignored index out of range: " + why); }));
            }
        }
    }
    // Set even when the metadata has no such key, so a head without ignored indexes clears an
    // earlier list. The two flags below differ: an absent or null key keeps their current value.
    // The list is collected in full first, so a refused entry leaves the old one in place.
    currentConfig->setIgnoredIndexes(ignored);
    if (!extra.is_object()) return;
    if (const auto it = extra.find("remove_duplicates"); it != extra.end() && !it->is_null()) {
        if (!it->is_boolean()) throw std::runtime_error("remove_duplicates must be a boolean.");
        currentConfig->setRemoveDuplicates(it->get<bool>());
    }
    if (const auto it = extra.find("concatenate_classes"); it != extra.end() && !it->is_null()) {
        if (!it->is_boolean()) throw std::runtime_error("concatenate_classes must be a boolean.");
        currentConfig->setConcatenateClasses(it->get<bool>());
    }
}

void ClassificationSequenceParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    // The current configuration, read here rather than through getProperties(), which writes.
    ClassificationSequenceParserConfig config = *currentConfig;
    // An invalid initial configuration ends the run, whereas an invalid one received later is only
    // logged.
    if (!config.validate()) throw std::runtime_error("ClassificationSequenceParser initial configuration is invalid.");
    const bool waitForConfig = inputConfig.getWaitForMessage();
    std::string outputLayer = properties.outputLayerName;
    parser::runParserLoop(
        *this, input, out, logger,
        [&] {
            // When not waiting, only the newest queued configuration is tried: if it is invalid, a
            // valid one queued before it is passed over as well.
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger,
                                      "ClassificationSequenceParser received an invalid configuration; retaining the previous configuration.",
                                      [](const ClassificationSequenceParserConfig& c) { return c.validate(); });
        },
        [&](const std::shared_ptr<NNData>& data) {
            const auto& layerName = parser::layerNameOf(outputLayer, *data, NAME);
            // Checked per message, so a node without classes starts and fails on its first data.
            if (properties.nClasses == 0) {
                throw std::runtime_error("ClassificationSequenceParser: classes must be provided for classification.");
            }
            // The shape is passed along with the values here, as the scores form a sequence and
            // not one flat list.
            const auto scores =
                cu::computeClassificationSequenceScores(cu::getShapedTensorData(*data, layerName), properties.isSoftmax);
            auto message = cu::createClassificationSequenceMessage(properties.classes, scores, config.ignoredIndexes,
                                                                   config.removeDuplicates, config.concatenateClasses);
            logger.debug("ClassificationSequenceParser created message with {} classes", message->classes.size());
            return message;
        });
}

}  // namespace tavk::beta::node
