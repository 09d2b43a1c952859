#pragma once
// Frames made by the tests: smooth gradients with a little noise, in any of the engine's
// formats, with padded strides and gaps between planes, plus readers that turn a frame back
// into OpenCV images for comparison.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "imageproc/FrameSpecs.hpp"
#include "imageproc/ImageManipMemory.hpp"

namespace tavk::test {

using Type = ImgFrame::Type;

struct TestFrame {
    Type type = Type::NONE;
    impl::FrameSpecs specs;
    std::shared_ptr<impl::_ImageManipMemory> memory;
    std::uint8_t* at(std::uint32_t offset) { return memory->getOffsetData().data() + offset; }
};

/// A layout with `pad` extra bytes per row and `gap` bytes before and between planes.
inline impl::FrameSpecs paddedSpecs(Type type, std::uint32_t w, std::uint32_t h, std::uint32_t pad, std::uint32_t gap) {
    impl::FrameSpecs s;
    s.width = w;
    s.height = h;
    const std::uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (type) {
        case Type::YUV420p:
            s.p1Stride = w + pad;
            s.p2Stride = s.p3Stride = cw + pad;
            s.p1Offset = gap;
            s.p2Offset = s.p1Offset + s.p1Stride * h + gap;
            s.p3Offset = s.p2Offset + s.p2Stride * ch + gap;
            break;
        case Type::NV12:
            s.p1Stride = s.p2Stride = s.p3Stride = 2 * cw + pad;
            s.p1Offset = gap;
            s.p2Offset = s.p3Offset = s.p1Offset + s.p1Stride * h + gap;
            break;
        case Type::RGB888p:
        case Type::BGR888p:
            s.p1Stride = s.p2Stride = s.p3Stride = w + pad;
            s.p1Offset = gap;
            s.p2Offset = s.p1Offset + s.p1Stride * h + gap;
            s.p3Offset = s.p2Offset + s.p2Stride * h + gap;
            break;
        case Type::RGB888i:
        case Type::BGR888i:
            s.p1Stride = s.p2Stride = s.p3Stride = 3 * w + pad;
            s.p1Offset = s.p2Offset = s.p3Offset = gap;
            break;
        case Type::RAW16:
            s.p1Stride = 2 * w + pad;
            s.p1Offset = gap;
            break;
        default:
            s.p1Stride = w + pad;
            s.p1Offset = gap;
            break;
    }
    return s;
}

/// A zeroed frame whose memory holds exactly the layout (plus `slack` bytes).
inline TestFrame emptyFrame(Type type, const impl::FrameSpecs& specs, std::size_t slack = 0) {
    TestFrame f;
    f.type = type;
    f.specs = specs;
    f.memory = std::make_shared<impl::_ImageManipMemory>(impl::getRequiredWindowSize(type, specs, true) + slack);
    return f;
}

/// Smooth gradients plus noise of +-`noise` in every byte the layout describes (padding keeps 0xEE).
inline TestFrame gradientFrame(Type type, const impl::FrameSpecs& specs, int noise = 2, unsigned seed = 1) {
    TestFrame f = emptyFrame(type, specs);
    auto bytes = f.memory->getOffsetData();
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    const auto fill = [&](std::uint32_t offset, std::uint32_t stride, std::uint32_t rowBytes, std::uint32_t rows,
                          int channelSeed) {
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t x = 0; x < rowBytes; ++x) {
                // Interleaved rows (channel seed -1) give each channel of a pixel its own level.
                const int channel = channelSeed < 0 ? static_cast<int>(x % 3) : channelSeed;
                const int base = 30 + static_cast<int>((x * 150) / std::max(1u, rowBytes)) +
                                 static_cast<int>((r * 60) / std::max(1u, rows)) + channel * 25;
                bytes[offset + std::size_t{r} * stride + x] =
                    static_cast<std::uint8_t>(std::clamp(base + jitter(random), 0, 255));
            }
    };
    const auto& s = specs;
    const std::uint32_t w = s.width, h = s.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (type) {
        case Type::YUV420p:
            fill(s.p1Offset, s.p1Stride, w, h, 0);
            fill(s.p2Offset, s.p2Stride, cw, ch, 1);
            fill(s.p3Offset, s.p3Stride, cw, ch, 2);
            break;
        case Type::NV12:
            fill(s.p1Offset, s.p1Stride, w, h, 0);
            fill(s.p2Offset, s.p2Stride, 2 * cw, ch, 1);
            break;
        case Type::RGB888p:
        case Type::BGR888p:
            fill(s.p1Offset, s.p1Stride, w, h, 0);
            fill(s.p2Offset, s.p2Stride, w, h, 1);
            fill(s.p3Offset, s.p3Stride, w, h, 2);
            break;
        case Type::RGB888i:
        case Type::BGR888i:
            fill(s.p1Offset, s.p1Stride, 3 * w, h, -1);
            break;
        case Type::RAW16:
            fill(s.p1Offset, s.p1Stride, 2 * w, h, 0);
            break;
        default:
            fill(s.p1Offset, s.p1Stride, w, h, 0);
            break;
    }
    return f;
}

/// One plane as a header over the frame (rows and columns given).
inline cv::Mat plane(TestFrame& f, std::uint32_t offset, std::uint32_t stride, int rows, int cols, int type = CV_8UC1) {
    return {rows, cols, type, f.at(offset), stride};
}

/// A BGR image of an RGB-family frame, or a one-channel image of a GRAY8/RAW8 frame (copies).
inline cv::Mat readImage(TestFrame& f) {
    const auto& s = f.specs;
    const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
    cv::Mat out;
    switch (f.type) {
        case Type::BGR888i:
            return plane(f, s.p1Offset, s.p1Stride, h, w, CV_8UC3).clone();
        case Type::RGB888i:
            cv::cvtColor(plane(f, s.p1Offset, s.p1Stride, h, w, CV_8UC3), out, cv::COLOR_RGB2BGR);
            return out;
        case Type::BGR888p:
            cv::merge(
                std::vector<cv::Mat>{plane(f, s.p1Offset, s.p1Stride, h, w), plane(f, s.p2Offset, s.p2Stride, h, w),
                                     plane(f, s.p3Offset, s.p3Stride, h, w)},
                out);
            return out;
        case Type::RGB888p:
            cv::merge(
                std::vector<cv::Mat>{plane(f, s.p3Offset, s.p3Stride, h, w), plane(f, s.p2Offset, s.p2Stride, h, w),
                                     plane(f, s.p1Offset, s.p1Stride, h, w)},
                out);
            return out;
        default:
            return plane(f, s.p1Offset, s.p1Stride, h, w).clone();
    }
}

/// Y, U and V planes (copies; chroma at half size rounded up) of a YUV420p or NV12 frame.
struct YuvPlanes {
    cv::Mat y, u, v;
};
inline YuvPlanes readYuv(TestFrame& f) {
    const auto& s = f.specs;
    const int w = static_cast<int>(s.width), h = static_cast<int>(s.height), cw = (w + 1) / 2, ch = (h + 1) / 2;
    YuvPlanes p;
    p.y = plane(f, s.p1Offset, s.p1Stride, h, w).clone();
    if (f.type == Type::YUV420p) {
        p.u = plane(f, s.p2Offset, s.p2Stride, ch, cw).clone();
        p.v = plane(f, s.p3Offset, s.p3Stride, ch, cw).clone();
    } else {
        std::vector<cv::Mat> uv;
        cv::split(plane(f, s.p2Offset, s.p2Stride, ch, cw, CV_8UC2), uv);
        p.u = uv[0];
        p.v = uv[1];
    }
    return p;
}

/// Contiguous I420 bytes (rows h * 3 / 2) of a YUV frame of even size, for OpenCV and swscale.
inline cv::Mat packI420(TestFrame& f) {
    const auto p = readYuv(f);
    const int w = p.y.cols, h = p.y.rows;
    cv::Mat packed(h * 3 / 2, w, CV_8UC1);
    p.y.copyTo(packed(cv::Rect(0, 0, w, h)));
    std::memcpy(packed.data + w * h, p.u.data, static_cast<std::size_t>(w / 2) * (h / 2));
    std::memcpy(packed.data + w * h + (w / 2) * (h / 2), p.v.data, static_cast<std::size_t>(w / 2) * (h / 2));
    return packed;
}

inline int maxDifference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a.reshape(1), b.reshape(1), diff);
    double maxValue = 0;
    cv::minMaxLoc(diff, nullptr, &maxValue);
    return static_cast<int>(maxValue);
}

}  // namespace tavk::test
