#include "tavk/pipeline/node/beta/BetaNode.hpp"

#include <spdlog/async_logger.h>

#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/device/Device.hpp"

namespace tavk::beta {

BetaNode::~BetaNode() = default;

void BetaNode::buildStage1() {
    const auto device = getDevice();
    if (!device || device->getPlatform() != Platform::QRNC2 || runOnHost()) return;
    setRunOnHost(true);
    getLogger()->info("Beta node '{}' cannot run on-device on QRNC2. Running on host.", getName());
}

bool BetaNode::runOnHost() const {
    return !getDevice() || hostRun;
}

void BetaNode::setRunOnHost(bool runOnHost) {
    hostRun = runOnHost;
}

void BetaNode::setNNArchive(const NNArchive& archive) {
    setConfig(archive.getVersionedConfig());
}

void BetaNode::setNNArchiveHead(const nn_archive::v1::Head& head) {
    setConfig(head);
}

NNArchive BetaNode::decodeModel(const ParserModel& model) const {
    return parser::archiveFor(model, *this, getName());
}

void BetaNode::setConfig(const NNArchiveVersionedConfig& config) {
    setConfig(parser::selectHead(config, getName()));
}

}  // namespace tavk::beta
