// Vpp, the pattern injector, as the emulator plays it: a virtual projector paints a fixed grey
// noise (knots `maxPatchSize` pixels apart, at least 2) onto the surfaces the synced disparity
// (or depth) describes, so the left view gets the noise where it is and the right view sees it
// shifted by that pixel's disparity, sub-pixel positions interpolated. A stereo matcher fed the
// new pair then finds the given disparity even on surfaces without texture of their own. Pixels
// are painted where the confidence reaches `confidenceThreshold` (a share of 255) and the
// image's own texture (grey variance over a `kernelSize` window) lies below `textureThreshold`;
// `blending` is the noise's weight. A pair that cannot be painted (no disparity, no depth with
// a baseline) goes out unchanged; a disparity or confidence on another grid is scaled to the
// pair's. QRNC4 only.
#include <algorithm>
#include <cmath>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "imageproc/vision/GrayImage.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::emulator {
namespace {

using namespace std::chrono_literals;

// Fixed noise over left-view pixel coordinates.
float noise(int u, int v) {
    auto h = static_cast<std::uint32_t>(u) * 374761393u + static_cast<std::uint32_t>(v) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<float>(h & 0xFFu);
}

// The pattern at a sub-pixel left-view column: noise on knots `patch` pixels apart, linear
// between them. Knots wider than a pixel keep the texture smooth enough for a matcher's
// sub-pixel fit to find the shift rather than the nearest whole pixel.
float patternAt(float u, int v, int patch) {
    const float knots = u / static_cast<float>(patch);
    const int k0 = static_cast<int>(std::floor(knots));
    const float t = knots - static_cast<float>(k0);
    return noise(k0, v) * (1.0f - t) + noise(k0 + 1, v) * t;
}

std::shared_ptr<ImgFrame> greyFrameLike(const ImgFrame& like, const cv::Mat& grey) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(ImgFrame::Type::GRAY8);
    frame->setSize(static_cast<std::uint32_t>(grey.cols), static_cast<std::uint32_t>(grey.rows));
    frame->setStride(static_cast<std::uint32_t>(grey.cols));
    frame->transformation = like.transformation;
    frame->setInstanceNum(like.getInstanceNum());
    frame->setSequenceNum(like.getSequenceNum());
    frame->setTimestamp(like.getTimestamp());
    frame->setTimestampDevice(like.getTimestampDevice());
    const cv::Mat packed = grey.isContinuous() ? grey : grey.clone();
    frame->setData(std::vector<std::uint8_t>(packed.data, packed.data + packed.total()));
    return frame;
}

cv::Mat matOf(const ImgFrame& frame, int type) {
    return cv::Mat(static_cast<int>(frame.getHeight()), static_cast<int>(frame.getWidth()), type,
                   const_cast<std::uint8_t*>(frame.getData().data()), frame.getStride());
}

// Baseline (mm) between the views that took the two frames, from their extrinsics.
std::optional<double> baselineMm(const ImgFrame& left, const ImgFrame& right) {
    const auto a = left.transformation.getExtrinsics(), b = right.transformation.getExtrinsics();
    if (a.rotationMatrix.size() != 3 || b.rotationMatrix.size() != 3) return std::nullopt;
    const cv::Vec3d d(a.translation.x - b.translation.x, a.translation.y - b.translation.y,
                      a.translation.z - b.translation.z);
    const double mm = cv::norm(d) * 10.0;
    return mm > 0.0 ? std::optional<double>(mm) : std::nullopt;
}

class VppNode : public EmulatedNode {
public:
    VppNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), config(decodeProperties<VppProperties>().initialConfig) {}

    void build() override {
        if (context.profile.value("platformCode", 0) != 4)
            throw std::runtime_error(name() + " node is only supported on QRNC4 devices.");
    }

private:
    void run() override {
        const auto in = input("syncedInputs");
        const auto configQueue = input("inputConfig");
        while (!stopping()) {
            while (auto message = configQueue->tryPop())
                if (const auto update = std::dynamic_pointer_cast<VppConfig>(message)) config = *update;
            const auto group = std::dynamic_pointer_cast<MessageGroup>(in->pop(50ms));
            if (!group) continue;
            const auto left = frameOf(*group, "left"), right = frameOf(*group, "right");
            if (!left || !right) continue;
            auto [leftOut, rightOut] = inject(*group, *left, *right);
            send("leftOut", leftOut ? leftOut : left);
            send("rightOut", rightOut ? rightOut : right);
            context.runtime.count(name() + (leftOut ? ":injected" : ":passed"));
        }
    }

    static std::shared_ptr<ImgFrame> frameOf(MessageGroup& group, const char* key) {
        const auto names = group.getMessageNames();
        if (std::find(names.begin(), names.end(), key) == names.end()) return nullptr;
        return std::dynamic_pointer_cast<ImgFrame>(group[key]);
    }

    // Disparity in pixels of the left view, or empty when the group gives none usable.
    cv::Mat disparityOf(MessageGroup& group, const ImgFrame& left, const ImgFrame& right, cv::Size size) const {
        cv::Mat pixels;
        if (const auto disparity = frameOf(group, "disparity");
            disparity && disparity->getType() == ImgFrame::Type::RAW16) {
            matOf(*disparity, CV_16U).convertTo(pixels, CV_32F, 1.0 / 8.0);  // 1/8 pixel units
        } else if (const auto depth = frameOf(group, "depth"); depth && depth->getType() == ImgFrame::Type::RAW16) {
            const auto baseline = baselineMm(left, right);
            if (!baseline) return {};
            const float fx = left.transformation.getIntrinsicMatrix()[0][0];
            cv::Mat mm;
            matOf(*depth, CV_16U).convertTo(mm, CV_32F);
            pixels = cv::Mat(mm.size(), CV_32F, cv::Scalar(0));
            for (int v = 0; v < mm.rows; ++v)
                for (int u = 0; u < mm.cols; ++u)
                    if (const float z = mm.at<float>(v, u); z > 0) pixels.at<float>(v, u) = fx * *baseline / z;
        }
        if (pixels.empty()) return {};
        if (pixels.size() != size) {
            // A network's output grid: disparity scales with the width.
            const double scale = static_cast<double>(size.width) / pixels.cols;
            cv::resize(pixels, pixels, size, 0, 0, cv::INTER_NEAREST);
            pixels *= scale;
        }
        return pixels;
    }

    std::pair<std::shared_ptr<ImgFrame>, std::shared_ptr<ImgFrame>> inject(MessageGroup& group, const ImgFrame& left,
                                                                            const ImgFrame& right) const {
        const auto& p = config.injectionParameters;
        if (!p.useInjection) return {};
        cv::Mat leftGrey, rightGrey;
        try {
            leftGrey = impl::grayImageOf(left).clone();
            rightGrey = impl::grayImageOf(right).clone();
        } catch (const std::runtime_error&) {
            return {};
        }
        if (leftGrey.size() != rightGrey.size()) return {};
        const cv::Mat disparity = disparityOf(group, left, right, leftGrey.size());
        if (disparity.empty()) return {};
        cv::Mat confidence(leftGrey.size(), CV_8U, cv::Scalar(255));
        if (const auto c = frameOf(group, "confidence"); c && c->getType() != ImgFrame::Type::RAW16)
            cv::resize(matOf(*c, CV_8U), confidence, leftGrey.size(), 0, 0, cv::INTER_NEAREST);

        // The image's own texture: grey variance over the kernel.
        cv::Mat grey, mean, meanOfSquares;
        leftGrey.convertTo(grey, CV_32F);
        const int kernel = std::max(1, p.kernelSize);
        cv::boxFilter(grey, mean, CV_32F, cv::Size(kernel, kernel));
        cv::boxFilter(grey.mul(grey), meanOfSquares, CV_32F, cv::Size(kernel, kernel));
        const float minConfidence = p.confidenceThreshold * 255.0f;
        const float weight = std::clamp(config.blending, 0.0f, 1.0f);
        const int patch = std::max<int>(2, config.maxPatchSize);
        const auto blend = [weight](std::uint8_t& pixel, float pattern) {
            pixel = cv::saturate_cast<std::uint8_t>((1.0f - weight) * pixel + weight * pattern);
        };

        cv::Mat painted(leftGrey.size(), CV_8U);
        cv::Mat rightDisparity(rightGrey.size(), CV_32F);
        for (int v = 0; v < leftGrey.rows; ++v) {
            auto* mask = painted.ptr<std::uint8_t>(v);
            const auto* d = disparity.ptr<float>(v);
            for (int u = 0; u < leftGrey.cols; ++u) {
                const float variance = meanOfSquares.at<float>(v, u) - mean.at<float>(v, u) * mean.at<float>(v, u);
                mask[u] = d[u] > 0 && confidence.at<std::uint8_t>(v, u) >= minConfidence && variance < p.textureThreshold;
                if (mask[u]) blend(leftGrey.at<std::uint8_t>(v, u), patternAt(static_cast<float>(u), v, patch));
            }
            // The right view: each span between two painted neighbours of one surface lands at
            // u - d; the nearer surface wins a pixel.
            rightDisparity.row(v).setTo(-1.0f);
            auto* best = rightDisparity.ptr<float>(v);
            for (int u = 0; u + 1 < leftGrey.cols; ++u) {
                if (!mask[u] || !mask[u + 1] || std::abs(d[u + 1] - d[u]) >= 1.0f) continue;
                const float x0 = static_cast<float>(u) - d[u], x1 = static_cast<float>(u + 1) - d[u + 1];
                if (x1 <= x0) continue;
                for (int x = std::max(0, static_cast<int>(std::ceil(x0))); x < rightGrey.cols && x < x1; ++x) {
                    const float t = (static_cast<float>(x) - x0) / (x1 - x0);
                    const float dx = d[u] + t * (d[u + 1] - d[u]);
                    if (dx <= best[x]) continue;
                    best[x] = dx;
                }
            }
            for (int x = 0; x < rightGrey.cols; ++x)
                if (best[x] > 0) blend(rightGrey.at<std::uint8_t>(v, x), patternAt(static_cast<float>(x) + best[x], v, patch));
        }
        return {greyFrameLike(left, leftGrey), greyFrameLike(right, rightGrey)};
    }

    VppConfig config;
};

}  // namespace

void registerVpp() {
    registerEmulatedNode<VppNode>("Vpp");
}

}  // namespace tavk::emulator
