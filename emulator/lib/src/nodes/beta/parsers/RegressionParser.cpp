// RegressionParser kept on the device: decodes and reports its properties (see ParserNode.hpp).
#include "nodes/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::emulator {

void registerRegressionParser() {
    registerEmulatedNode<EmulatedParserNode<beta::RegressionParserProperties>>("RegressionParser");
}

}  // namespace tavk::emulator
