// ImageAlign placed on a device: every frame goes through the library's own ImageAlign step,
// so host and device placement give the same bytes. Frames that cannot be aligned are counted
// and dropped.
#include <chrono>

#include "depth/ImageAlignProcessor.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::emulator {
namespace {

// Longest single wait on a queue; the loops check stopping() between waits.
constexpr auto pollPeriod = std::chrono::milliseconds(50);

class ImageAlignNode : public EmulatedNode {
public:
    ImageAlignNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<ImageAlignProperties>()) {}

private:
    void run() override {
        const auto frames = input("input");
        const auto alignTos = input("inputAlignTo");
        const auto configs = input("inputConfig");
        impl::ImageAlignProcessor processor(nullptr);
        // The output size comes from the properties and is set once, before the first frame; a
        // configuration received later does not go through this call.
        processor.setOutputSize(properties.alignWidth, properties.alignHeight);
        ImageAlignConfig config = properties.initialConfig;
        // Kept across frames: once one has arrived, later frames reuse it until a newer one
        // replaces it.
        std::shared_ptr<ImgFrame> alignTo;
        while (!stopping()) {
            const auto frame = std::dynamic_pointer_cast<ImgFrame>(frames->pop(pollPeriod));
            if (!frame) continue;
            // Takes the newest queued image and discards the older ones, with no comparison of
            // timestamps against the frame. The loop after it blocks only while no image to align
            // to has ever arrived.
            while (auto next = alignTos->tryPop())
                if (auto f = std::dynamic_pointer_cast<ImgFrame>(next)) alignTo = f;
            while (!alignTo && !stopping()) alignTo = std::dynamic_pointer_cast<ImgFrame>(alignTos->pop(pollPeriod));
            // Still null only when the node is stopping, so the frame already popped is given up.
            if (!alignTo) return;
            // Takes at most one message per frame, so three queued configurations take effect over
            // three frames, in order.
            if (auto received = std::dynamic_pointer_cast<ImageAlignConfig>(configs->tryPop())) config = *received;
            std::shared_ptr<ImgFrame> aligned;
            try {
                aligned = processor.process(*frame, *alignTo, config);
            } catch (const std::exception&) {
                context.runtime.count("ImageAlign:failed");
                continue;
            }
            // A null result is counted apart from an exception, but both drop the frame from both
            // outputs, so each passed-through frame has its aligned partner.
            if (!aligned) {
                context.runtime.count("ImageAlign:skipped");
                continue;
            }
            send("outputAligned", aligned);
            send("passthroughInput", frame);
        }
    }

    const ImageAlignProperties properties;
};

}  // namespace

void registerImageAlign() {
    registerEmulatedNode<ImageAlignNode>("ImageAlign");
}

}  // namespace tavk::emulator
