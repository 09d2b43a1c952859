// ClassificationParser kept on the device: decodes and reports its properties (see ParserNode.hpp).
#include "nodes/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::emulator {

void registerClassificationParser() {
    registerEmulatedNode<EmulatedParserNode<beta::ClassificationParserProperties>>("ClassificationParser");
}

}  // namespace tavk::emulator
