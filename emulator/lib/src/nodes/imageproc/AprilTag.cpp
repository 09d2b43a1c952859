// The device form of AprilTag: the library's own detector (libapriltag) on the frame's grey
// image, so device and host placements find the same markers. A configuration on
// "inputConfig" is polled, or waited for with every frame when the properties ask for it;
// the configuration used goes out on "outConfig" and the frame on "passthroughInputImage".
#include <chrono>
#include <exception>

#include "imageproc/vision/AprilTagDetector.hpp"
#include "imageproc/vision/GrayImage.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace tavk::emulator {
namespace {

constexpr auto pollPeriod = std::chrono::milliseconds(50);

class AprilTagNode : public EmulatedNode {
public:
    AprilTagNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<AprilTagProperties>()) {
        reportProperties(properties);
    }

private:
    void run() override {
        const auto configs = input("inputConfig");
        const auto images = input("inputImage");
        const std::string counter = "AprilTag:" + std::to_string(id());
        // The thread count stays on the host; the device's detector runs on one.
        impl::AprilTagDetector detector(1);
        AprilTagConfig current = properties.initialConfig;
        const auto pop = [&](MessageQueue& queue) {
            std::shared_ptr<ADatatype> message;
            while (!message && !stopping()) message = queue.pop(pollPeriod);
            return message;
        };
        while (!stopping()) {
            std::shared_ptr<AprilTagConfig> received;
            if (properties.inputConfigSync) {
                const auto message = pop(*configs);
                if (!message) return;
                received = std::dynamic_pointer_cast<AprilTagConfig>(message);
            } else {
                while (auto message = configs->tryPop()) {
                    if (auto config = std::dynamic_pointer_cast<AprilTagConfig>(message)) received = config;
                }
            }
            if (received) current = *received;
            const auto message = pop(*images);
            if (!message) return;
            const auto frame = std::dynamic_pointer_cast<ImgFrame>(message);
            if (!frame) continue;

            auto tags = std::make_shared<AprilTags>();
            try {
                tags->aprilTags = detector.detect(impl::grayImageOf(*frame), current);
            } catch (const std::exception&) {
                context.runtime.count(counter + ":failed");
                continue;
            }
            tags->setBufferMetadataFrom(frame.get());
            tags->transformation = frame->transformation;
            auto used = std::make_shared<AprilTagConfig>(current);
            used->setBufferMetadataFrom(frame.get());
            send("out", tags);
            send("outConfig", used);
            send("passthroughInputImage", frame);
        }
    }

    const AprilTagProperties properties;
};

}  // namespace

void registerAprilTag() {
    registerEmulatedNode<AprilTagNode>("AprilTag");
}

}  // namespace tavk::emulator
