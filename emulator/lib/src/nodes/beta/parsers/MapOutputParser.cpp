// MapOutputParser kept on the device: decodes and reports its properties (see ParserNode.hpp).
#include "nodes/beta/ParserNode.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::emulator {

void registerMapOutputParser() {
    registerEmulatedNode<EmulatedParserNode<beta::MapOutputParserProperties>>("MapOutputParser");
}

}  // namespace tavk::emulator
