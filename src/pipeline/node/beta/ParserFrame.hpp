#pragma once

#include "utility/InternalApi.hpp"
// What every parser node shares: turning a model into an NN archive (fetched through the model
// hub when needed), choosing the node's head in an archive's configuration, reading the model's
// input size, taking runtime configurations at the top of each pass, and the pass itself.

#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavk/nn_archive/NNArchive.hpp"
#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/Node.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"

namespace tavk::parser {

/// The archive a model stands for. A name becomes a description with only its model set; a
/// description is fetched by `fetch`, which may fill in its platform.
TAVK_INTERNAL_API NNArchive decodeModel(const ParserModel& model, const std::string& className,
                      const std::function<NNArchive(NNModelDescription&)>& fetch);

/// Downloads (or takes from the cache) the described model; it must be an NN archive.
TAVK_INTERNAL_API NNArchive fetchArchive(const NNModelDescription& description);

/// The platform of the default device of `node`'s pipeline, for a description without one.
/// Throws before any download when there is no device.
TAVK_INTERNAL_API void fillPlatformFromPipeline(NNModelDescription& description, const Node& node);

/// The archive a model stands for, a description taking the platform of `node`'s pipeline.
TAVK_INTERNAL_API NNArchive archiveFor(const ParserModel& model, const Node& node, const std::string& className);

/// The single head whose parser is `className` (case and length count).
TAVK_INTERNAL_API nn_archive::v1::Head selectHead(const NNArchiveVersionedConfig& config, const std::string& className);
/// As above, the errors calling the head by `kind` ("segmentation") instead of the class name.
TAVK_INTERNAL_API nn_archive::v1::Head selectHead(const NNArchiveVersionedConfig& config, const std::string& className,
                                const std::string& kind);

/// Throws unless `head` belongs to the parser `className`.
TAVK_INTERNAL_API void checkHeadParser(const nn_archive::v1::Head& head, const std::string& className);

/// The only output layer of a head of the parser `className`; throws for another parser's head
/// or a head without exactly one output.
TAVK_INTERNAL_API std::string singleOutputLayer(const nn_archive::v1::Head& head, const std::string& className);
/// As above, with the parser's own text for a wrong count ("{}" takes the count).
TAVK_INTERNAL_API std::string singleOutputLayer(const nn_archive::v1::Head& head, const std::string& className, const char* countText);

/// The layer a parser reads: `layerName` when set, else the only layer of `data`, which is kept
/// in `layerName` for the following messages. Throws when `data` has several layers or none.
TAVK_INTERNAL_API const std::string& layerNameOf(std::string& layerName, const NNData& data, const std::string& className);

/// (width, height) of the model's single input, from its NHWC or NCHW shape.
TAVK_INTERNAL_API std::pair<std::uint32_t, std::uint32_t> extractInputSize(const nn_archive::v1::Model& model, const std::string& className);

/// Takes runtime configurations of type Config from `queue`: one, waiting, when `wait`, else the
/// newest of those queued. A valid one replaces `current`; an invalid one is logged with
/// `rejection` and `current` stays. Messages of another type change nothing.
template <class Config, class Valid>
void takeConfiguration(Node::Input& queue, bool wait, Config& current, spdlog::logger& logger, const std::string& rejection,
                       Valid&& valid) {
    std::shared_ptr<Config> received;
    if (wait) {
        received = queue.get<Config>();
    } else {
        auto all = queue.tryGetAll<Config>();
        if (!all.empty()) received = all.back();
    }
    if (!received) return;
    if (!valid(*received)) {
        logger.warn("{}", rejection);
        return;
    }
    current = *received;
}

/// Gives a parser's message the transformation and buffer metadata of the data it came from.
template <class Message>
void stamp(Message& message, const NNData& data) {
    if (data.transformation) message.transformation = *data.transformation;
    message.setBufferMetadataFrom(&data);
}

/// A parser's loop: each pass runs `intake` and reads one NNData inside the input block event,
/// turns it into a message with `decode`, stamps the message (unless it is the data itself),
/// sends it inside the output block event and logs the pass's timing.
template <class Intake, class Decode>
void runParserLoop(DeviceNode& node, Node::Input& input, Node::Output& out, spdlog::logger& logger, Intake&& intake,
                   Decode&& decode) {
    using Clock = std::chrono::steady_clock;
    while (node.mainLoop()) {
        const auto start = Clock::now();
        std::shared_ptr<NNData> data;
        {
            auto event = node.inputBlockEvent();
            intake();
            data = input.get<NNData>();
        }
        if (!data) continue;
        const auto afterInput = Clock::now();
        const auto message = decode(data);
        using Message = typename std::decay_t<decltype(message)>::element_type;
        if constexpr (std::is_same_v<Message, NNData>) {
            if (message != data) stamp(*message, *data);
        } else {
            stamp(*message, *data);
        }
        const auto beforeSend = Clock::now();
        {
            auto event = node.outputBlockEvent();
            out.send(message);
        }
        node.logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

/// runParserLoop without an intake step.
template <class Decode>
void runParserLoop(DeviceNode& node, Node::Input& input, Node::Output& out, spdlog::logger& logger, Decode&& decode) {
    runParserLoop(node, input, out, logger, [] {}, std::forward<Decode>(decode));
}

}  // namespace tavk::parser
