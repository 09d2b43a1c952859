// ClassificationSequenceParser kept on the device: decodes and reports its properties (see ParserNode.hpp).
#include "nodes/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::emulator {

void registerClassificationSequenceParser() {
    registerEmulatedNode<EmulatedParserNode<beta::ClassificationSequenceParserProperties>>("ClassificationSequenceParser");
}

}  // namespace tavk::emulator
