// Takes one message from "input" and sends it on "out" numMessages times (-1: until stopped),
// paced at fps when that is above 0 with deadlines counted from the start time, so a late
// send is followed by sends without pause until the schedule is met. Image frames go out as
// fresh frames sharing the payload, stamped with the device time of sending; any other
// message goes out as itself.
#include <algorithm>
#include <chrono>
#include <thread>

#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::emulator {
namespace {

using Clock = std::chrono::steady_clock;

class BenchmarkOutNode : public EmulatedNode {
public:
    BenchmarkOutNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<BenchmarkOutProperties>()) {}

private:
    void run() override {
        const auto in = input("input");
        std::shared_ptr<ADatatype> message;
        while (!message && !stopping()) message = in->pop(std::chrono::milliseconds(50));
        if (!message) return;
        const auto frame = std::dynamic_pointer_cast<ImgFrame>(message);
        const bool paced = properties.fps > 0.0f;
        const auto period = std::chrono::nanoseconds(
            paced ? static_cast<std::int64_t>((1.0 / properties.fps) * 1000000000.0) : std::int64_t{0});
        Clock::time_point deadline;
        for (std::int64_t i = 0; (properties.numMessages == -1 || i < properties.numMessages) && !stopping(); ++i) {
            // The pace counts from the first message's own stamp, so no stamp comes before its slot.
            const auto sentAt = Clock::now();
            if (i == 0) deadline = sentAt;
            if (frame) {
                auto copy = std::make_shared<ImgFrame>();
                copy->setMetadata(*frame);
                copy->data = frame->data;
                copy->setTimestampDevice(sentAt);
                send("out", copy);
            } else {
                send("out", message);
            }
            if (paced) {
                deadline += period;
                while (!stopping()) {
                    const auto now = Clock::now();
                    if (now >= deadline) break;
                    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(20)));
                }
            }
        }
        context.runtime.count("BenchmarkOut:" + std::to_string(id()) + ":done");
    }

    const BenchmarkOutProperties properties;
};

}  // namespace

void registerBenchmarkOut() {
    registerEmulatedNode<BenchmarkOutNode>("BenchmarkOut");
}

}  // namespace tavk::emulator
