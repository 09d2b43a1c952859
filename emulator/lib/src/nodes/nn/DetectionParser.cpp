// The detection parser placed on the device: decodes every network output with the library's
// decoders and the thresholds of its properties (replaced by runtime configurations).
#include <chrono>

#include "nodes/DeviceLogger.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/DetectionParserConfig.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/node/DetectionParser.hpp"

namespace tavk::emulator {
namespace {

class DetectionParserNode : public EmulatedNode {
public:
    DetectionParserNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<DetectionParserProperties>()) {}

private:
    void run() override {
        const auto in = input("in");
        const auto configs = input("inputConfig");
        const auto logger = quietLogger("DetectionParser");
        auto working = properties;
        while (!stopping()) {
            const auto message = in->pop(std::chrono::milliseconds(50));
            if (!message) continue;
            while (const auto next = configs->tryPop()) {
                if (const auto config = std::dynamic_pointer_cast<DetectionParserConfig>(next)) {
                    working.parser.confidenceThreshold = config->confidenceThreshold;
                    working.parser.iouThreshold = config->iouThreshold;
                }
            }
            const auto data = std::dynamic_pointer_cast<NNData>(message);
            if (!data) continue;
            auto detections = std::make_shared<ImgDetections>();
            if (!data->transformation) {
                // Without the input size the boxes cannot be placed: empty detections, as the host does.
                send("out", detections);
                continue;
            }
            try {
                node::decodeDetections(*data, *detections, working, logger);
            } catch (const std::exception& e) {
                // Untrusted tensors: a short or malformed output is reported, never read past.
                deviceLog(LogLevel::ERR, std::string("Detection decoding failed: ") + e.what());
                continue;
            }
            detections->setBufferMetadataFrom(data.get());
            detections->transformation = data->transformation;
            context.runtime.count("DetectionParser:decoded");
            send("out", detections);
        }
    }

    const DetectionParserProperties properties;
};

}  // namespace

void registerDetectionParser() {
    registerEmulatedNode<DetectionParserNode>("DetectionParser");
}

}  // namespace tavk::emulator
