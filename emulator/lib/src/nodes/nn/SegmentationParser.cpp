// SegmentationParser kept on the device: decodes and reports its properties (see ParserNode.hpp).
#include "nodes/beta/ParserNode.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"

namespace tavk::emulator {

void registerSegmentationParser() {
    registerEmulatedNode<EmulatedParserNode<SegmentationParserProperties>>("SegmentationParser");
}

}  // namespace tavk::emulator
