// RFDETRParser kept on the device: decodes and reports its properties (see ParserNode.hpp).
#include "nodes/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::emulator {

void registerRFDETRParser() {
    registerEmulatedNode<EmulatedParserNode<beta::RFDETRParserProperties>>("RFDETRParser");
}

}  // namespace tavk::emulator
