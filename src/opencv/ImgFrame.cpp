// OpenCV conversions of ImgFrame: the payload as a matrix of the frame's own layout, a
// display-ready BGR image, and the way back from BGR or grey matrices.
#include "tavk/pipeline/datatype/ImgFrame.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/datatype/UnfilledMemory.hpp"

namespace tavk {
namespace {

using Type = ImgFrame::Type;

struct Layout {
    int rows = 0;
    int cols = 0;
    int cvType = CV_8UC1;
};

/// Rows, columns and element type of the frame seen as one matrix; the single-row types
/// give the payload as one row of bytes.
Layout layoutOf(const ImgFrame& frame) {
    const int h = static_cast<int>(frame.getHeight());
    const int w = static_cast<int>(frame.getWidth());
    switch (frame.getType()) {
        case Type::YUV422i:
            return {h, w, CV_8UC2};
        case Type::YUV420p:
        case Type::NV12:
        case Type::NV21:
            return {static_cast<int>(frame.getPlaneHeight()) * 3 / 2, w, CV_8UC1};
        case Type::RGB161616:
            return {h, w, CV_16UC3};
        case Type::RGB888p:
        case Type::BGR888p:
            return {3 * h, w, CV_8UC1};
        case Type::RGB888i:
        case Type::BGR888i:
            return {h, w, CV_8UC3};
        case Type::RAW16:
        case Type::RAW14:
        case Type::RAW12:
        case Type::RAW10:
            return {h, w, CV_16UC1};
        case Type::RAW8:
        case Type::GRAY8:
            return {h, w, CV_8UC1};
        case Type::RGBF16F16F16p:
        case Type::BGRF16F16F16p:
            return {3 * h, w, CV_16FC1};
        case Type::RGBF16F16F16i:
        case Type::BGRF16F16F16i:
            return {h, w, CV_16FC3};
        case Type::GRAYF16:
            return {h, w, CV_16FC1};
        case Type::RAW32:
            return {h, w, CV_32SC1};
        default:
            return {1, static_cast<int>(frame.getData().size()), CV_8UC1};
    }
}

/// Refuses a block of `rows` rows of `rowBytes` bytes, `step` apart, starting at `offset`, that
/// does not lie inside the payload; the message names both sizes.
void checkExtent(const char* what, std::uint64_t offset, std::uint64_t step, std::uint64_t rows, std::uint64_t rowBytes,
                 std::uint64_t payload) {
    if (rows == 0 || rowBytes == 0) return;
    if (step < rowBytes) {
        throw std::runtime_error(fmt::format("ImgFrame {} row step {} is smaller than its row of {} bytes", what, step, rowBytes));
    }
    const std::uint64_t end = offset + step * (rows - 1) + rowBytes;
    if (end > payload) {
        throw std::runtime_error(fmt::format("ImgFrame {} reaches past its payload, required {}, actual {}", what, end, payload));
    }
}

std::uint64_t rowStepOf(const ImgFrame& frame, const Layout& layout) {
    const std::uint64_t packed = static_cast<std::uint64_t>(layout.cols) * CV_ELEM_SIZE(layout.cvType);
    return frame.fb.stride != 0 ? frame.fb.stride : packed;
}

/// Byte offsets of the three planes of a planar frame: back to back when no offset is stored.
std::array<std::uint64_t, 3> planeOffsets(const ImgFrame& frame, std::uint64_t elementSize) {
    const auto& fb = frame.fb;
    if (fb.p1Offset == 0 && fb.p2Offset == 0 && fb.p3Offset == 0) {
        const std::uint64_t plane = std::uint64_t{fb.width} * fb.height * elementSize;
        return {0, plane, 2 * plane};
    }
    return {fb.p1Offset, fb.p2Offset, fb.p3Offset};
}

/// Header over `rows` × `cols` elements of the payload at `offset`, `step` bytes apart.
cv::Mat planeHeader(const ImgFrame& frame, std::uint64_t offset, int rows, int cols, int cvType, std::uint64_t step) {
    auto* data = const_cast<std::uint8_t*>(frame.getData().data()) + offset;
    return cv::Mat(rows, cols, cvType, data, static_cast<std::size_t>(step));
}

/// `m` unchanged when its depth is already `depth`, else converted (scale 1, saturating).
cv::Mat toDepth(const cv::Mat& m, int depth) {
    if (m.depth() == depth) return m;
    cv::Mat out;
    m.convertTo(out, CV_MAKETYPE(depth, m.channels()));
    return out;
}

void requireChannels(const cv::Mat& m, int channels) {
    if (m.channels() == channels) return;
    throw cv::Exception(cv::Error::StsAssert, channels == 3 ? "mat.channels() == 3" : "mat.channels() == 1",
                        "tavk::ImgFrame::setCvFrame", __FILE__, __LINE__);
}

struct PackedRule {
    int channels;
    int depth;
    std::uint32_t bytesPerPixel;
};

/// Channels, depth and bytes per pixel of the interleaved types stored without colour change.
PackedRule packedRule(Type type) {
    switch (type) {
        case Type::BGR888i: return {3, CV_8U, 3};
        case Type::BGRF16F16F16i: return {3, CV_16F, 6};
        case Type::GRAYF16: return {1, CV_16F, 2};
        default: return {1, CV_32S, 4};  // RAW32
    }
}

/// The matrix's pixels with every row packed, bytes past a row's pixels dropped.
std::shared_ptr<Memory> packedMemory(const cv::Mat& m) {
    const std::size_t rowBytes = static_cast<std::size_t>(m.cols) * m.elemSize();
    auto memory = std::make_shared<UnfilledMemory>(rowBytes * static_cast<std::size_t>(m.rows));
    auto* out = memory->getData().data();
    if (m.isContinuous()) {
        if (memory->getSize() != 0) std::memcpy(out, m.data, memory->getSize());
        return memory;
    }
    for (int row = 0; row < m.rows; ++row) std::memcpy(out + row * rowBytes, m.ptr(row), rowBytes);
    return memory;
}

/// Writes channel i of `m` into the plane at offsets[i] of a new buffer of three planes.
std::shared_ptr<Memory> splitPlanes(const cv::Mat& m, int planeType, std::array<std::size_t, 3> offsets) {
    const std::size_t plane = static_cast<std::size_t>(m.rows) * m.cols * CV_ELEM_SIZE(planeType);
    auto memory = std::make_shared<UnfilledMemory>(3 * plane);
    std::array<cv::Mat, 3> planes;
    for (int i = 0; i < 3; ++i) planes[i] = cv::Mat(m.rows, m.cols, planeType, memory->getData().data() + offsets[i]);
    cv::split(m, planes.data());
    return memory;
}

/// `m` in the 4:2:0 planar form of conversion `code`, written straight into a new buffer.
std::shared_ptr<Memory> planar420(const cv::Mat& m, int code) {
    const std::size_t luma = static_cast<std::size_t>(m.cols) * m.rows;
    auto memory = std::make_shared<UnfilledMemory>(luma + 2 * (luma / 4));
    cv::Mat planar(m.rows * 3 / 2, m.cols, CV_8UC1, memory->getData().data());
    cv::cvtColor(m, planar, code);
    if (planar.data != memory->getData().data()) throw std::logic_error("4:2:0 conversion did not write in place");
    return memory;
}

/// Interleaves `count` bytes of `first` and of `second` into `out` (first, second, first, ...),
/// where `second` is the upper half of `out` itself. Going forward, pair i is stored over the
/// lower half while i < count / 2 and then over bytes 2i - count and 2i + 1 - count of `second`,
/// both at most i and so already read: only `first` needs a copy of its own.
void interleaveOntoSecond(const std::uint8_t* first, std::uint8_t* out, std::size_t count) {
    const std::uint8_t* second = out + count;
    std::size_t i = 0;
#if CV_SIMD128
    // A block is loaded whole before it is stored, and its stores end below the bytes of
    // `second` that the next block loads.
    for (; i + 16 <= count; i += 16) {
        const cv::v_uint8x16 a = cv::v_load(first + i);
        const cv::v_uint8x16 b = cv::v_load(second + i);
        cv::v_store_interleave(out + 2 * i, a, b);
    }
#endif
    for (; i < count; ++i) {
        const std::uint8_t a = first[i];
        const std::uint8_t b = second[i];
        out[2 * i] = a;
        out[2 * i + 1] = b;
    }
}

/// `m` in the 4:2:0 semi-planar form: the luma plane, then the two chroma planes of the
/// planar conversion `code` interleaved, first plane first, in the same buffer.
std::shared_ptr<Memory> semiPlanar(const cv::Mat& m, int code) {
    const std::size_t luma = static_cast<std::size_t>(m.cols) * m.rows;
    const std::size_t quarter = luma / 4;
    auto memory = planar420(m, code);
    auto* chroma = memory->getData().data() + luma;
    // Kept per thread: a fresh half megabyte each frame would cost its page faults every time.
    thread_local std::vector<std::uint8_t> first;
    if (first.size() < quarter) first.resize(quarter);
    std::memcpy(first.data(), chroma, quarter);
    interleaveOntoSecond(first.data(), chroma, quarter);
    return memory;
}

}  // namespace

cv::Mat ImgFrame::getFrame(bool deepCopy) const {
    const Layout layout = layoutOf(*this);
    const std::uint64_t elementSize = CV_ELEM_SIZE(layout.cvType);
    const std::uint64_t required = elementSize * static_cast<std::uint64_t>(std::max(layout.rows, 0)) *
                                   static_cast<std::uint64_t>(std::max(layout.cols, 0));
    const auto payload = getData();
    if (payload.size() < required) {
        throw std::runtime_error(fmt::format("ImgFrame doesn't have enough data to encode specified frame, required {}, "
                                             "actual {}. Maybe metadataOnly transfer was made?",
                                             required, payload.size()));
    }
    if (fb.width == 0 || fb.height == 0) throw std::runtime_error("ImgFrame metadata not valid (width or height = 0)");

    if (deepCopy) {
        cv::Mat copy(layout.rows, layout.cols, layout.cvType);
        const std::size_t bytes = std::min<std::size_t>(copy.total() * copy.elemSize(), payload.size());
        if (bytes > 0) std::memcpy(copy.data, payload.data(), bytes);
        return copy;
    }
    const std::uint64_t step = rowStepOf(*this, layout);
    checkExtent("image", 0, step, static_cast<std::uint64_t>(layout.rows), static_cast<std::uint64_t>(layout.cols) * elementSize,
                payload.size());
    return planeHeader(*this, 0, layout.rows, layout.cols, layout.cvType, step);
}

cv::Mat ImgFrame::getCvFrame(cv::MatAllocator* allocator) const {
    const cv::Mat view = getFrame(false);
    cv::Mat result;
    if (allocator != nullptr) result.allocator = allocator;

    const int h = static_cast<int>(fb.height);
    const int w = static_cast<int>(fb.width);
    const std::uint64_t step = view.step[0];
    const std::uint64_t payload = getData().size();
    const auto planes = [&](int planeType, std::array<int, 3> order) {
        const std::uint64_t elementSize = CV_ELEM_SIZE(planeType);
        const auto offsets = planeOffsets(*this, elementSize);
        std::vector<cv::Mat> channels;
        for (int index : order) {
            checkExtent("plane", offsets[index], step, h, w * elementSize, payload);
            channels.push_back(planeHeader(*this, offsets[index], h, w, planeType, step));
        }
        cv::merge(channels, result);
    };

    switch (fb.type) {
        case Type::YUV422i:
            cv::cvtColor(view, result, cv::COLOR_YUV2BGR_YUY2);
            break;
        case Type::YUV420p:
            cv::cvtColor(view, result, cv::COLOR_YUV2BGR_IYUV);
            break;
        case Type::NV12:
        case Type::NV21: {
            const std::uint64_t chromaOffset = getPlaneStride(0);
            checkExtent("luma plane", 0, step, h, w, payload);
            checkExtent("chroma plane", chromaOffset, step, h / 2, static_cast<std::uint64_t>(w / 2) * 2, payload);
            const cv::Mat luma = planeHeader(*this, 0, h, w, CV_8UC1, step);
            const cv::Mat chroma = planeHeader(*this, chromaOffset, h / 2, w / 2, CV_8UC2, step);
            cv::cvtColorTwoPlane(luma, chroma, result, fb.type == Type::NV12 ? cv::COLOR_YUV2BGR_NV12 : cv::COLOR_YUV2BGR_NV21);
            break;
        }
        case Type::RGB888p:
            planes(CV_8UC1, {2, 1, 0});
            break;
        case Type::BGR888p:
            planes(CV_8UC1, {0, 1, 2});
            break;
        case Type::RGBF16F16F16p:
            planes(CV_16FC1, {2, 1, 0});
            break;
        case Type::BGRF16F16F16p:
            planes(CV_16FC1, {0, 1, 2});
            break;
        case Type::RGB888i:
            cv::cvtColor(view, result, cv::COLOR_RGB2BGR);
            break;
        case Type::RGBF16F16F16i: {
            cv::Mat wide;
            cv::Mat swapped;
            view.convertTo(wide, CV_32FC3);
            cv::cvtColor(wide, swapped, cv::COLOR_RGB2BGR);
            swapped.convertTo(result, CV_16FC3);
            break;
        }
        default:
            view.copyTo(result);
            break;
    }
    return result;
}

ImgFrame& ImgFrame::setFrame(cv::Mat frame) {
    data = packedMemory(frame);
    return *this;
}

ImgFrame& ImgFrame::setCvFrame(cv::Mat m, Type type) {
    // Everything is converted first; the frame changes only once the conversion succeeded.
    const int w = m.cols;
    const int h = m.rows;
    const auto uw = static_cast<std::uint32_t>(w);
    const std::size_t area = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::optional<std::uint32_t> stride;
    std::optional<std::array<std::uint32_t, 3>> offsets;
    std::shared_ptr<Memory> memory;
    cv::Mat converted;

    switch (type) {
        case Type::YUV420p:
            requireChannels(m, 3);
            memory = planar420(m, cv::COLOR_BGR2YUV_I420);
            stride = uw;
            offsets = {{0, static_cast<std::uint32_t>(area), static_cast<std::uint32_t>(area + area / 4)}};
            break;
        case Type::NV12:
        case Type::NV21:
            requireChannels(m, 3);
            memory = semiPlanar(m, type == Type::NV12 ? cv::COLOR_BGR2YUV_I420 : cv::COLOR_BGR2YUV_YV12);
            stride = uw;
            offsets = {{0, static_cast<std::uint32_t>(area), static_cast<std::uint32_t>(area)}};
            break;
        case Type::RGB161616: {
            requireChannels(m, 3);
            cv::Mat wide;
            m.convertTo(wide, CV_16UC3);
            cv::cvtColor(wide, converted, cv::COLOR_BGR2RGB);
            memory = packedMemory(converted);
            stride = 6 * uw;
            break;
        }
        case Type::RGB888p:
        case Type::BGR888p:
        case Type::RGBF16F16F16p:
        case Type::BGRF16F16F16p: {
            // A matrix of other than three channels has no three planes to fill.
            requireChannels(m, 3);
            const bool half = type == Type::RGBF16F16F16p || type == Type::BGRF16F16F16p;
            const bool rgb = type == Type::RGB888p || type == Type::RGBF16F16F16p;
            const std::uint32_t elementSize = half ? 2 : 1;
            const std::size_t plane = elementSize * area;
            memory = splitPlanes(toDepth(m, half ? CV_16F : CV_8U), half ? CV_16FC1 : CV_8UC1,
                                rgb ? std::array<std::size_t, 3>{2 * plane, plane, 0}
                                    : std::array<std::size_t, 3>{0, plane, 2 * plane});
            stride = elementSize * uw;
            offsets = {{0, static_cast<std::uint32_t>(plane), static_cast<std::uint32_t>(2 * plane)}};
            break;
        }
        case Type::RGB888i: {
            requireChannels(m, 3);
            cv::Mat narrow = m;
            if (m.type() != CV_8UC3) m.convertTo(narrow, CV_8UC3);
            cv::cvtColor(narrow, converted, cv::COLOR_BGR2RGB);
            memory = packedMemory(converted);
            stride = 3 * uw;
            break;
        }
        case Type::BGR888i:
        case Type::BGRF16F16F16i:
        case Type::GRAYF16:
        case Type::RAW32: {
            // Stored as they are once in the type's depth.
            const auto [channels, depth, bytesPerPixel] = packedRule(type);
            requireChannels(m, channels);
            memory = packedMemory(toDepth(m, depth));
            stride = bytesPerPixel * uw;
            break;
        }
        case Type::RAW16:
        case Type::RAW14:
        case Type::RAW12:
        case Type::RAW10:
        case Type::RAW8:
        case Type::GRAY8: {
            const bool eightBit = type == Type::RAW8 || type == Type::GRAY8;
            converted = toDepth(m, eightBit ? CV_8U : CV_16U);
            if (converted.channels() == 3) cv::cvtColor(cv::Mat(converted), converted, cv::COLOR_BGR2GRAY);
            memory = packedMemory(converted);
            stride = eightBit ? uw : 2 * uw;
            break;
        }
        case Type::RGBF16F16F16i: {
            requireChannels(m, 3);
            cv::Mat wide;
            cv::Mat swapped;
            m.convertTo(wide, CV_32FC3);
            cv::cvtColor(wide, swapped, cv::COLOR_BGR2RGB);
            swapped.convertTo(converted, CV_16FC3);
            memory = packedMemory(converted);
            stride = 6 * uw;
            break;
        }
        default:
            memory = packedMemory(m);
            break;
    }

    setType(type);
    setSize(uw, static_cast<std::uint32_t>(h));
    if (stride) setStride(*stride);
    if (offsets) {
        fb.p1Offset = (*offsets)[0];
        fb.p2Offset = (*offsets)[1];
        fb.p3Offset = (*offsets)[2];
    }
    data = std::move(memory);
    return *this;
}

}  // namespace tavk
