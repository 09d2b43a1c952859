// ImageFilters placed on a device: the library's own filter chain, so host and device placement
// give the same bytes. Configuration messages are taken before each frame, as on the host; a
// frame that does not fit its layout is dropped and counted; a failing filter ends the node.
#include <chrono>

#include "depth/filters/FilterChain.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::emulator {
namespace {

constexpr auto POLL = std::chrono::milliseconds(50);

class ImageFiltersNode : public EmulatedNode {
public:
    ImageFiltersNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<ImageFiltersProperties>()) {}

    void build() override {
        if (!properties.initialConfig.filterIndices.empty())
            throw std::runtime_error("Initial config must describe a new filter pipeline, not an update to it.");
    }

private:
    void run() override {
        const auto frames = input("input");
        const auto configs = input("inputConfig");
        impl::FilterChain chain(nullptr);
        try {
            chain.reset(properties.initialConfig.filterParams);
            while (!stopping()) {
                while (auto message = configs->tryPop())
                    if (const auto config = std::dynamic_pointer_cast<ImageFiltersConfig>(message)) chain.apply(*config);
                const auto message = frames->pop(POLL);
                if (!message) continue;
                const auto frame = std::dynamic_pointer_cast<ImgFrame>(message);
                if (!frame) {
                    context.runtime.count("ImageFilters:notFrame");
                    continue;
                }
                if (const auto out = chain.run(frame)) {
                    send("output", out);
                } else {
                    context.runtime.count("ImageFilters:badLayout");
                }
            }
        } catch (const std::exception& e) {
            deviceLog(LogLevel::ERR, e.what());
            context.runtime.count("ImageFilters:failed");
        }
    }

    const ImageFiltersProperties properties;
};

}  // namespace

void registerImageFilters() {
    registerEmulatedNode<ImageFiltersNode>("ImageFilters");
}

}  // namespace tavk::emulator
