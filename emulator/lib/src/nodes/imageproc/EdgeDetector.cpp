// The device form of EdgeDetector: the frame's grey image filtered with the configured
// horizontal and vertical Sobel kernels (cv::filter2D, default border), sent as the GRAY8
// magnitude of the two responses, rounded and saturated. A configuration on "inputConfig"
// replaces the kernels for the frames after it; a configuration without a kernel keeps the
// 3 x 3 Sobel pair, one with ragged rows is counted and ignored.
#include <chrono>
#include <exception>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imageproc/vision/GrayImage.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace tavk::emulator {
namespace {

// Longest wait for a frame before run() looks at stopping() and the queued configurations again.
constexpr auto pollPeriod = std::chrono::milliseconds(50);
using Kernel = std::vector<std::vector<std::int32_t>>;

// Weighs the left column against the right one, so it responds to brightness changing along x. The
// sign of the response does not matter, as the magnitude drops it.
const Kernel kSobelHorizontal{{1, 0, -1}, {2, 0, -2}, {1, 0, -1}};
// The transposed kernel: top row against bottom row, for brightness changing along y.
const Kernel kSobelVertical{{1, 2, 1}, {0, 0, 0}, {-1, -2, -1}};

// Empty when the rows are ragged or empty.
cv::Mat kernelOf(const Kernel& rows, const Kernel& fallback) {
    // The fallback applies only when there are no rows at all. A kernel with one empty row is not
    // replaced; its width of 0 gives an empty matrix below.
    const Kernel& source = rows.empty() ? fallback : rows;
    const std::size_t width = source.front().size();
    if (width == 0) return {};
    cv::Mat kernel(static_cast<int>(source.size()), static_cast<int>(width), CV_32F);
    for (std::size_t r = 0; r < source.size(); ++r) {
        // The first row sets the width. Rows of 3, 3 and 2 values fail at the third, and the
        // partly filled matrix is discarded.
        if (source[r].size() != width) return {};
        for (std::size_t c = 0; c < width; ++c)
            kernel.at<float>(static_cast<int>(r), static_cast<int>(c)) = static_cast<float>(source[r][c]);
    }
    return kernel;
}

struct Kernels {
    cv::Mat horizontal;
    cv::Mat vertical;
};

// Builds both kernels before touching out, so when either is invalid it returns false and out
// keeps its earlier pair. run() relies on this to go on filtering after a bad configuration.
bool kernelsOf(const EdgeDetectorConfig& config, Kernels& out) {
    Kernels kernels{kernelOf(config.config.sobelFilterHorizontalKernel, kSobelHorizontal),
                    kernelOf(config.config.sobelFilterVerticalKernel, kSobelVertical)};
    if (kernels.horizontal.empty() || kernels.vertical.empty()) return false;
    out = kernels;
    return true;
}

class EdgeDetectorNode : public EmulatedNode {
public:
    EdgeDetectorNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<EdgeDetectorProperties>()) {}

    // Rejects a bad initial configuration by throwing, which is why run() can ignore the result of
    // kernelsOf() for the same configuration.
    void build() override {
        Kernels unused;
        if (!kernelsOf(properties.initialConfig, unused))
            throw std::runtime_error("EdgeDetector: the Sobel kernels must have rows of one length");
    }

private:
    void run() override {
        const auto configs = input("inputConfig");
        const auto images = input("inputImage");
        const std::string counter = "EdgeDetector:" + std::to_string(id());
        Kernels kernels;
        kernelsOf(properties.initialConfig, kernels);
        while (!stopping()) {
            const auto message = images->pop(pollPeriod);
            // Runs after the wait for a frame, so a configuration that arrived during that wait
            // already applies to the frame just popped. It also runs when the pop timed out. The
            // queue is emptied in order, and the last valid configuration wins.
            while (auto next = configs->tryPop()) {
                const auto config = std::dynamic_pointer_cast<EdgeDetectorConfig>(next);
                // A message of another type counts as invalid too; in both cases the kernels in
                // use stay as they are.
                if (!config || !kernelsOf(*config, kernels)) context.runtime.count(counter + ":invalidConfig");
            }
            const auto frame = std::dynamic_pointer_cast<ImgFrame>(message);
            if (!frame) continue;
            std::shared_ptr<ImgFrame> output;
            try {
                output = filter(*frame, kernels);
            } catch (const std::exception&) {
                context.runtime.count(counter + ":failed");
                continue;
            }
            // Neither output gets anything for a frame dropped here or above, so "outputImage" and
            // "passthroughInputImage" stay in step.
            if (!output) {
                context.runtime.count(counter + ":tooLarge");
                continue;
            }
            send("outputImage", output);
            send("passthroughInputImage", frame);
        }
    }

    // Null when the output is larger than the pool's frames.
    std::shared_ptr<ImgFrame> filter(const ImgFrame& frame, const Kernels& kernels) const {
        const cv::Mat gray = impl::grayImageOf(frame);
        const std::int64_t size = static_cast<std::int64_t>(gray.total());
        // GRAY8 takes one byte per pixel, so the pixel count is the output size in bytes. A 640 x
        // 400 image needs 256000; a limit of exactly that passes, one byte less returns null.
        if (size > properties.outputFrameSize) return nullptr;
        cv::Mat gx, gy, magnitude, edges;
        // The responses are kept as floats because they can be negative or exceed 255. With the
        // default kernels, a step from 0 on the left to 100 on the right gives gx = -(100 + 200 +
        // 100) = -400 and gy = 0. The magnitude of 400 becomes 255 in the 8-bit image, while a
        // step of 10 gives 40.
        cv::filter2D(gray, gx, CV_32F, kernels.horizontal);
        cv::filter2D(gray, gy, CV_32F, kernels.vertical);
        cv::magnitude(gx, gy, magnitude);
        magnitude.convertTo(edges, CV_8U);
        // Starts from a copy of the input frame so that its other fields carry over; type, size,
        // stride, plane offsets and data are then set to describe the new image.
        auto output = std::make_shared<ImgFrame>(frame);
        output->setType(ImgFrame::Type::GRAY8);
        output->setSize(static_cast<std::uint32_t>(edges.cols), static_cast<std::uint32_t>(edges.rows));
        output->setStride(static_cast<std::uint32_t>(edges.cols));
        output->fb.p1Offset = output->fb.p2Offset = output->fb.p3Offset = 0;
        // edges was allocated by convertTo() and has no row padding, so this range holds exactly
        // cols x rows bytes and agrees with the stride set above.
        output->setData(std::vector<std::uint8_t>(edges.datastart, edges.dataend));
        return output;
    }

    const EdgeDetectorProperties properties;
};

}  // namespace

void registerEdgeDetector() {
    registerEmulatedNode<EdgeDetectorNode>("EdgeDetector");
}

}  // namespace tavk::emulator
