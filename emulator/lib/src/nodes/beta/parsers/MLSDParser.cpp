// MLSDParser kept on the device: decodes and reports its properties (see ParserNode.hpp).
#include "nodes/beta/ParserNode.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::emulator {

void registerMLSDParser() {
    registerEmulatedNode<EmulatedParserNode<beta::MLSDParserProperties>>("MLSDParser");
}

}  // namespace tavk::emulator
