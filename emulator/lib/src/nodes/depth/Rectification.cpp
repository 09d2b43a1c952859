// Rectification placed on a device: pairs are matched by sequence number and rectified by the
// library's own Rectification step, so host and device placement give the same bytes. A frame
// without a partner and a pair that cannot be rectified are counted and dropped.
#include <chrono>

#include "depth/RectificationProcessor.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::emulator {
namespace {

constexpr auto pollPeriod = std::chrono::milliseconds(50);

class RectificationNode : public EmulatedNode {
public:
    RectificationNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<RectificationProperties>()) {}

private:
    void run() override {
        const auto firsts = input("input1");
        const auto seconds = input("input2");
        impl::RectificationProcessor processor(nullptr);
        std::shared_ptr<ImgFrame> frame1, frame2;
        while (!stopping()) {
            if (!frame1) frame1 = std::dynamic_pointer_cast<ImgFrame>(firsts->pop(pollPeriod));
            if (!frame2) frame2 = std::dynamic_pointer_cast<ImgFrame>(seconds->pop(pollPeriod));
            if (!frame1 || !frame2) continue;
            if (frame1->getSequenceNum() != frame2->getSequenceNum()) {
                auto& older = frame1->getSequenceNum() < frame2->getSequenceNum() ? frame1 : frame2;
                older.reset();
                context.runtime.count("Rectification:unpaired");
                continue;
            }
            try {
                const auto [out1, out2] = processor.process(*frame1, *frame2, properties);
                send("output1", out1);
                send("output2", out2);
                send("passthrough1", frame1);
                send("passthrough2", frame2);
            } catch (const std::exception&) {
                context.runtime.count("Rectification:failed");
            }
            frame1.reset();
            frame2.reset();
        }
    }

    const RectificationProperties properties;
};

}  // namespace

void registerRectification() {
    registerEmulatedNode<RectificationNode>("Rectification");
}

}  // namespace tavk::emulator
