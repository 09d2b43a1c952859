// SCRFDParser kept on the device: decodes and reports its properties (see ParserNode.hpp).
#include "nodes/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::emulator {

void registerSCRFDParser() {
    registerEmulatedNode<EmulatedParserNode<beta::SCRFDParserProperties>>("SCRFDParser");
}

}  // namespace tavk::emulator
