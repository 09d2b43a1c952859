// EmbeddingsParser kept on the device: decodes and reports its properties (see ParserNode.hpp).
#include "nodes/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::emulator {

void registerEmbeddingsParser() {
    registerEmulatedNode<EmulatedParserNode<beta::EmbeddingsParserProperties>>("EmbeddingsParser");
}

}  // namespace tavk::emulator
