// YuNetParser kept on the device: decodes and reports its properties (see ParserNode.hpp).
#include "nodes/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::emulator {

void registerYuNetParser() {
    registerEmulatedNode<EmulatedParserNode<beta::YuNetParserProperties>>("YuNetParser");
}

}  // namespace tavk::emulator
