// Rectification placed on a device: pairs are matched by sequence number and rectified by the
// library's own Rectification step, so host and device placement give the same bytes. A frame
// without a partner and a pair that cannot be rectified are counted and dropped; a frame waits
// for its partner without holding up its own input. The frames of a still view are rectified
// once: the later ones share that output.
#include <chrono>
#include <deque>

#include "depth/RectificationProcessor.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::emulator {
namespace {

constexpr auto pollPeriod = std::chrono::milliseconds(50);
// Frames of one side kept for a partner: beyond this many, the oldest goes unpaired.
constexpr std::size_t kMostWaiting = 16;

class RectificationNode : public EmulatedNode {
public:
    RectificationNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<RectificationProperties>()) {}

private:
    void run() override {
        const auto firsts = input("input1");
        const auto seconds = input("input2");
        impl::RectificationProcessor processor(nullptr);
        // A still camera's frames share one payload, and no node writes into a frame it received.
        processor.reuseSharedPayloads(true);
        std::deque<std::shared_ptr<ImgFrame>> waiting1, waiting2;
        while (!stopping()) {
            // Both inputs are drained while a frame waits for its partner: a sender that feeds
            // them in turn (a Sync's demux) would otherwise wait for room on the one not read.
            take(*firsts, waiting1, waiting1.empty());
            take(*seconds, waiting2, waiting2.empty());
            while (!waiting1.empty() && !waiting2.empty()) {
                auto& frame1 = waiting1.front();
                auto& frame2 = waiting2.front();
                if (frame1->getSequenceNum() != frame2->getSequenceNum()) {
                    // The older frame has no partner any more: numbers only grow on each side.
                    (frame1->getSequenceNum() < frame2->getSequenceNum() ? waiting1 : waiting2).pop_front();
                    context.runtime.count("Rectification:unpaired");
                    continue;
                }
                rectify(processor, frame1, frame2);
                waiting1.pop_front();
                waiting2.pop_front();
            }
            for (auto* waiting : {&waiting1, &waiting2}) {
                while (waiting->size() > kMostWaiting) {
                    waiting->pop_front();
                    context.runtime.count("Rectification:unpaired");
                }
            }
        }
    }

    // The next frame of `queue` into `waiting`: waiting for one when `wait`, else only one
    // already there.
    static void take(MessageQueue& queue, std::deque<std::shared_ptr<ImgFrame>>& waiting, bool wait) {
        if (auto frame = std::dynamic_pointer_cast<ImgFrame>(wait ? queue.pop(pollPeriod) : queue.tryPop()))
            waiting.push_back(std::move(frame));
    }

    void rectify(impl::RectificationProcessor& processor, const std::shared_ptr<ImgFrame>& frame1,
                 const std::shared_ptr<ImgFrame>& frame2) {
        try {
            const auto [out1, out2] = processor.process(*frame1, *frame2, properties);
            send("output1", out1);
            send("output2", out2);
            send("passthrough1", frame1);
            send("passthrough2", frame2);
        } catch (const std::exception&) {
            context.runtime.count("Rectification:failed");
        }
    }

    const RectificationProperties properties;
};

}  // namespace

void registerRectification() {
    registerEmulatedNode<RectificationNode>("Rectification");
}

}  // namespace tavk::emulator
