/*
 * Sets the logger node's starting rate to 1 Hz in buildInternal.
 */
#include "tavk/pipeline/node/SystemLogger.hpp"

namespace tavk::node {

SystemLogger::~SystemLogger() = default;

void SystemLogger::buildInternal() {
    properties.rateHz = 1.0f;
}

}  // namespace tavk::node
