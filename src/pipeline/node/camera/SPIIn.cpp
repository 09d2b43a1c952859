/*
 * Sets the SPI node's bus id to 0 in buildInternal.
 */
#include "tavk/pipeline/node/SPIIn.hpp"

namespace tavk::node {

SPIIn::~SPIIn() = default;

void SPIIn::buildInternal() {
    properties.busId = 0;
}

}  // namespace tavk::node
