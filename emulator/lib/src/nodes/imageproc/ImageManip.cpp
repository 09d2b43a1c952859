// The device form of ImageManip: the host image engine run on the device's side of the link, so
// both placements give the same bytes. Configurations on "inputConfig" are polled, or waited
// for when the port is synchronous (then skip and reuse apply); frames come on "inputImage"
// and leave on "out". A frame larger than the properties' output frame size, a bad frame and
// a bad configuration are counted and dropped; the last configuration that worked stays.
#include <chrono>

#include "imageproc/ImageManipFrameProcessor.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace tavk::emulator {
namespace {

constexpr auto pollPeriod = std::chrono::milliseconds(50);

class ImageManipNode : public EmulatedNode {
public:
    ImageManipNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<ImageManipProperties>()) {}

private:
    void run() override {
        const auto configs = input("inputConfig");
        const auto images = input("inputImage");
        const auto port = info.ioInfo.find({"", "inputConfig"});
        const bool synchronous = port != info.ioInfo.end() && port->second.waitForMessage;
        const std::string counter = "ImageManip:" + std::to_string(id());
        impl::ImageManipFrameProcessor processor(properties, nullptr);
        ImageManipConfig current = properties.initialConfig;
        std::shared_ptr<ImgFrame> previous;

        const auto pop = [&](MessageQueue& queue) {
            std::shared_ptr<ADatatype> message;
            while (!message && !stopping()) message = queue.pop(pollPeriod);
            return message;
        };
        while (!stopping()) {
            std::shared_ptr<ImageManipConfig> received;
            std::shared_ptr<ImgFrame> frame;
            bool skip = false;
            if (synchronous) {
                const auto message = pop(*configs);
                if (!message) return;
                received = std::dynamic_pointer_cast<ImageManipConfig>(message);
                if (previous && received && received->getReusePreviousImage()) frame = previous;
                skip = !frame && received && received->getSkipCurrentImage();
            } else {
                received = std::dynamic_pointer_cast<ImageManipConfig>(configs->tryPop());
            }
            if (!frame) {
                const auto message = pop(*images);
                if (!message) return;
                frame = previous = std::dynamic_pointer_cast<ImgFrame>(message);
                if (!frame) continue;
                if (!synchronous && !received)
                    received = std::dynamic_pointer_cast<ImageManipConfig>(configs->tryPop());
                if (skip) continue;
            }
            const ImageManipConfig lastGood = current;
            if (received) current = *received;
            std::shared_ptr<ImgFrame> output;
            try {
                output = process(processor, current, frame);
            } catch (const std::exception&) {
                context.runtime.count(counter + ":failed");
                if (!received) continue;
                current = lastGood;
                try {
                    output = process(processor, current, frame);
                } catch (const std::exception&) {
                    continue;
                }
            }
            if (output) send("out", output);
        }
    }

    // Null when the output is larger than the frame pool's frames or a stage could not run.
    std::shared_ptr<ImgFrame> process(impl::ImageManipFrameProcessor& processor, const ImageManipConfig& config,
                                      const std::shared_ptr<ImgFrame>& frame) {
        const std::uint64_t size = processor.build(config, *frame);
        if (size == 0) return frame;
        const std::int64_t limit = properties.outputFrameSize;
        if (size > static_cast<std::uint64_t>(limit < 0 ? 0 : limit)) {
            context.runtime.count("ImageManip:" + std::to_string(id()) + ":tooLarge");
            return nullptr;
        }
        auto output = impl::ImageManipFrameProcessor::newFrame(size);
        const bool ok = processor.process(impl::ImageManipFrameProcessor::asOffsetMemory(frame->data),
                                          impl::ImageManipFrameProcessor::asOffsetMemory(output->data));
        processor.finishFrame(*frame, *output);
        return ok ? output : nullptr;
    }

    const ImageManipProperties properties;
};

}  // namespace

void registerImageManip() {
    registerEmulatedNode<ImageManipNode>("ImageManip");
}

}  // namespace tavk::emulator
