// The ToF depth confidence filter placed on a device: the library's own per-pixel work, so host
// and device placement give the same bytes. A pair whose sizes or payloads do not fit is dropped
// and counted; an unsupported frame type ends the node, as on the host.
#include <chrono>
#include <utility>

#include "depth/ToFConfidence.hpp"
#include "depth/filters/DepthFilter.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::emulator {
namespace {

constexpr auto POLL = std::chrono::milliseconds(50);

class ToFDepthConfidenceFilterNode : public EmulatedNode {
public:
    ToFDepthConfidenceFilterNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<ToFDepthConfidenceFilterProperties>()) {}

private:
    void run() override {
        const auto depths = input("depth");
        const auto amplitudes = input("amplitude");
        const auto configs = input("inputConfig");
        float threshold = properties.initialConfig.confidenceThreshold;
        std::shared_ptr<ADatatype> depth;
        while (!stopping()) {
            while (auto message = configs->tryPop())
                if (const auto config = std::dynamic_pointer_cast<ToFDepthConfidenceFilterConfig>(message))
                    threshold = config->confidenceThreshold;
            // One depth, then one amplitude, as the host reads them.
            if (!depth) depth = depths->pop(POLL);
            if (!depth) continue;
            const auto amplitude = amplitudes->pop(POLL);
            if (!amplitude) continue;
            const auto depthFrame = std::dynamic_pointer_cast<ImgFrame>(std::exchange(depth, nullptr));
            const auto amplitudeFrame = std::dynamic_pointer_cast<ImgFrame>(amplitude);
            if (!depthFrame || !amplitudeFrame) {
                deviceLog(LogLevel::ERR, "DepthConfidenceFilter: Input frame is nullptr");
                return;
            }
            if (threshold == 0.0f) {
                send("filteredDepth", depthFrame);
                send("confidence", amplitudeFrame);
                continue;
            }
            try {
                const auto out = impl::filterDepthByConfidence(*depthFrame, *amplitudeFrame, threshold);
                send("filteredDepth", out.filteredDepth);
                send("confidence", out.confidence);
            } catch (const impl::FrameLayoutError&) {
                context.runtime.count("ToFDepthConfidenceFilter:badPair");
            } catch (const std::exception& e) {
                deviceLog(LogLevel::ERR, e.what());
                return;
            }
        }
    }

    const ToFDepthConfidenceFilterProperties properties;
};

}  // namespace

void registerToFDepthConfidenceFilter() {
    registerEmulatedNode<ToFDepthConfidenceFilterNode>("ToFDepthConfidenceFilter");
}

}  // namespace tavk::emulator
