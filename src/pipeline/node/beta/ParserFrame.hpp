#pragma once
// What every parser node shares: turning a model into an NN archive (fetched through the model
// hub when needed), choosing the node's head in an archive's configuration, reading the model's
// input size, and taking runtime configurations at the top of each pass.

#include <spdlog/logger.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tavk/nn_archive/NNArchive.hpp"
#include "tavk/pipeline/Node.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"

namespace tavk::parser {

/// The archive a model stands for. A name becomes a description with only its model set; a
/// description is fetched by `fetch`, which may fill in its platform.
NNArchive decodeModel(const ParserModel& model, const std::string& className,
                      const std::function<NNArchive(NNModelDescription&)>& fetch);

/// Downloads (or takes from the cache) the described model; it must be an NN archive.
NNArchive fetchArchive(const NNModelDescription& description);

/// The platform of the default device of `node`'s pipeline, for a description without one.
/// Throws before any download when there is no device.
void fillPlatformFromPipeline(NNModelDescription& description, const Node& node);

/// The single head whose parser is `className` (case and length count).
nn_archive::v1::Head selectHead(const NNArchiveVersionedConfig& config, const std::string& className);

/// (width, height) of the model's single input, from its NHWC or NCHW shape.
std::pair<std::uint32_t, std::uint32_t> extractInputSize(const nn_archive::v1::Model& model, const std::string& className);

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

}  // namespace tavk::parser
