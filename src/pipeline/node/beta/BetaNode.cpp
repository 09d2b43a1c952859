#include "tavk/pipeline/node/beta/BetaNode.hpp"

#include <spdlog/async_logger.h>

#include "tavk/device/Device.hpp"

namespace tavk::beta {

BetaNode::~BetaNode() = default;

void BetaNode::buildStage1() {
    const auto device = getDevice();
    if (!device || device->getPlatform() != Platform::QRNC2 || runOnHost()) return;
    setRunOnHost(true);
    getLogger()->info("Beta node '{}' cannot run on-device on QRNC2. Running on host.", getName());
}

}  // namespace tavk::beta
