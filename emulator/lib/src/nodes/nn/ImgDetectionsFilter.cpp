// The detections filter placed on a device (one input, no source masks): every round runs the
// library's own round code, so a device-placed filter answers exactly as the host one does.
#include <algorithm>
#include <chrono>

#include "imageproc/detfilter/FilterRound.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/ImgDetectionsFilterProperties.hpp"

namespace tavk::emulator {
namespace {

class ImgDetectionsFilterNode : public EmulatedNode {
public:
    ImgDetectionsFilterNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<ImgDetectionsFilterProperties>()) {
        // Ports are picked by the first part of their key, so inputReference and inputConfig,
        // which run() fetches by name, stay out of this list.
        for (const auto& [key, port] : info.ioInfo) {
            if (key.first == "inputs") detectionInputs.push_back(key);
        }
        // Sorting fixes the port order by key, whatever order ioInfo lists them in.
        std::sort(detectionInputs.begin(), detectionInputs.end());
    }

    // Checks the starting configuration with the same validate() that run() applies to later ones,
    // so the loop begins with a configuration that has passed it.
    void build() override {
        if (!properties.initialConfig.validate())
            throw std::runtime_error(
                "ImgDetectionsFilter requires minimum < maximum ranges, a finite nonnegative IoU threshold, and a "
                "pixel ROI");
    }

private:
    // Works only with exactly one linked detections port; otherwise it counts the problem and
    // returns without a loop. Each detections message paces one round: configurations and
    // reference frames that arrived meanwhile are taken just before it is filtered. The 50 ms pop
    // limit lets the loop notice stopping() while no detections come.
    void run() override {
        // Only a linked port has a queue before the loop makes one.
        std::vector<PortKey> linked;
        for (const auto& port : detectionInputs)
            if (hasInput(port)) linked.push_back(port);
        // Has to be asked before input("inputReference") below, which makes the queue and would
        // make an unlinked port look linked.
        const bool referenceLinked = hasInput({"", "inputReference"});
        if (linked.size() != 1) {
            context.runtime.count("ImgDetectionsFilter:badInputs");
            return;
        }
        const auto detections = input(linked.front());
        const auto configs = input("inputConfig");
        const auto references = input("inputReference");
        ImgDetectionsFilterConfig config = properties.initialConfig;
        std::optional<ImgTransformation> reference = config.reference;
        bool referenceFromFrame = false;
        // Declared outside the loop so the caches last from one round to the next.
        std::vector<impl::MaskRemapCache> caches;
        while (!stopping()) {
            const auto message = std::dynamic_pointer_cast<ImgDetections>(detections->pop(std::chrono::milliseconds(50)));
            if (!message) continue;
            std::shared_ptr<ImgDetectionsFilterConfig> newest;
            while (auto next = configs->tryPop()) newest = std::dynamic_pointer_cast<ImgDetectionsFilterConfig>(next);
            // An invalid configuration is counted and the previous one stays in force.
            if (newest && newest->validate()) {
                config = *newest;
                // A reference taken from a frame outranks the one in a configuration, and a
                // configuration without a reference leaves the current one alone.
                if (!referenceFromFrame && config.reference) reference = config.reference;
            } else if (newest) {
                context.runtime.count("ImgDetectionsFilter:invalidConfig");
            }
            while (auto next = references->tryPop()) {
                const auto frame = std::dynamic_pointer_cast<ImgFrame>(next);
                // Frames without a valid transformation are skipped before the flag is set, so
                // they cannot shut out a configuration's reference.
                if (!frame || !frame->getTransformation().isValid()) continue;
                referenceFromFrame = true;
                if (!reference || !reference->isEqualTransformation(frame->getTransformation()))
                    reference = frame->getTransformation();
            }
            // With the port linked, a round that has no reference yet is dropped. With it
            // unlinked, the round goes ahead and the empty optional is passed on.
            if (!reference && referenceLinked) {
                context.runtime.count("ImgDetectionsFilter:droppedRounds");
                continue;
            }
            try {
                // A round that throws sends nothing and is counted as failed; the loop then goes
                // on with the next message.
                send("out", impl::filterDetectionRound({message}, config, reference, {}, &caches));
                context.runtime.count("ImgDetectionsFilter:rounds");
            } catch (const std::exception&) {
                context.runtime.count("ImgDetectionsFilter:failedRounds");
            }
        }
    }

    const ImgDetectionsFilterProperties properties;
    std::vector<PortKey> detectionInputs;
};

}  // namespace

void registerImgDetectionsFilter() {
    registerEmulatedNode<ImgDetectionsFilterNode>("ImgDetectionsFilter");
}

}  // namespace tavk::emulator
