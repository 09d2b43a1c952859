/*
 * Moves whole frames through a pair of coordinate maps, choosing the path by pixel type: one plane
 * in a single remap, planar colour as three planes, and 4:2:0 by way of BGR. Payload access goes
 * through planeView, which turns an offset and stride from the frame header into a bounds-checked
 * matrix header, so writes through it land directly in the frame. blankFrame makes frames with
 * zero plane offsets, and the multi-plane code takes such offsets to mean that the planes follow
 * each other. No state is kept between calls.
 */
#include "depth/FrameRemap.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace tavk::impl::reprojection {
namespace {

using Type = ImgFrame::Type;

// Byte offsets of the three planes of a planar RGB frame.
std::array<std::uint64_t, 3> planarOffsets(const ImgFrame& f) {
    // An offset that does not rise above the one before it counts as unset, and the plane is then
    // placed by stride x height. With stride 4, height 2 and zero offsets the planes start at 0, 8
    // and 16.
    const std::uint64_t plane = std::uint64_t{f.getStride()} * f.getHeight();
    const std::uint64_t p1 = f.fb.p1Offset;
    const std::uint64_t p2 = f.fb.p1Offset < f.fb.p2Offset ? f.fb.p2Offset : plane + p1;
    const std::uint64_t p3 = f.fb.p2Offset < f.fb.p3Offset ? f.fb.p3Offset : 2 * plane + p1;
    return {p1, p2, p3};
}

// A plane header over the payload, checked against the payload's length.
cv::Mat planeView(const ImgFrame& f, std::uint64_t offset, int rows, int cols, int type, std::uint64_t step) {
    const auto data = f.getData();
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(cols) * CV_ELEM_SIZE(type);
    // The last row needs its pixels but not its padding: 3 rows of 4 bytes at step 8 fit in 2 x 8
    // + 4 = 20 bytes. The row test comes first because rows - 1 would wrap to a huge unsigned
    // value for an empty plane.
    if (rows < 1 || cols < 1 || step < rowBytes || offset + step * static_cast<std::uint64_t>(rows - 1) + rowBytes > data.size())
        throw std::runtime_error(fmt::format("ImgFrame payload of {} bytes is too small for a {}x{} plane at offset {}",
                                             data.size(), cols, rows, offset));
    // The matrix borrows the payload, so the frame must outlive it and keep its data in place. The
    // const_cast lets one helper serve sources and destinations; a view of a const source must not
    // be written.
    return cv::Mat(rows, cols, type, const_cast<std::uint8_t*>(data.data()) + offset, step);
}

const char* typeName(Type type) {
    switch (type) {
        case Type::NV12:
            return "NV12";
        case Type::NV21:
            return "NV21";
        default:
            return "YUV420p";
    }
}

int toBgrCode(Type type) {
    switch (type) {
        case Type::NV12:
            return cv::COLOR_YUV2BGR_NV12;
        case Type::NV21:
            return cv::COLOR_YUV2BGR_NV21;
        default:
            return cv::COLOR_YUV2BGR_I420;
    }
}

// Chroma has half the size in both directions, computed as w / 2 and h / 2, and an odd size would
// lose a column or row there.
void checkEven420(const ImgFrame& src) {
    const int sw = static_cast<int>(src.getWidth());
    const int sh = static_cast<int>(src.getHeight());
    if (sw % 2 != 0 || sh % 2 != 0)
        throw std::runtime_error(fmt::format("A {} frame needs an even width and height, got {}x{}",
                                             typeName(src.getType()), sw, sh));
}

int singlePlaneType(Type type) {
    if (type == Type::RAW16) return CV_16UC1;
    if (type == Type::RGB888i || type == Type::BGR888i) return CV_8UC3;
    return CV_8UC1;
}

// Packs the source planes, converts them to BGR, remaps that full-resolution image, then converts
// back and spreads the planes over dst. Going through BGR lets one pair of full-size maps serve
// luma and chroma alike. The fill is therefore a BGR colour converted along with the picture, not
// raw YUV bytes.
void remap420(const ImgFrame& src, ImgFrame& dst, const cv::Mat& mapX, const cv::Mat& mapY, int interpolation,
              const cv::Scalar& fill) {
    const int w = static_cast<int>(dst.getWidth());
    const int h = static_cast<int>(dst.getHeight());
    if (mapX.cols % 2 != 0 || mapX.rows % 2 != 0 || w % 2 != 0 || h % 2 != 0)
        throw std::runtime_error(fmt::format("Remapped image has odd width or height, cannot convert to {}",
                                             typeName(dst.getType())));
    checkEven420(src);
    cv::Mat bgr;
    cv::cvtColor(packed420(src), bgr, toBgrCode(src.getType()));
    cv::Mat remapped;
    cv::remap(bgr, remapped, mapX, mapY, interpolation, cv::BORDER_CONSTANT, fill);
    cv::Mat i420;
    cv::cvtColor(remapped, i420, cv::COLOR_BGR2YUV_I420);
    // The u and v headers below are found by address arithmetic from i420.data, which holds only
    // without gaps between rows. For 4x4, Y takes 16 bytes, U starts at 16 and V at 20.
    CV_Assert(i420.isContinuous());
    const std::uint64_t stride = dst.getStride();
    const std::uint64_t planeBytes = stride * static_cast<std::uint64_t>(h);
    cv::Mat y = planeView(dst, dst.fb.p1Offset, h, w, CV_8UC1, stride);
    i420.rowRange(0, h).copyTo(y);
    const cv::Mat u(h / 2, w / 2, CV_8UC1, i420.data + static_cast<std::size_t>(w) * h);
    const cv::Mat v(h / 2, w / 2, CV_8UC1, i420.data + static_cast<std::size_t>(w) * h + (w / 2) * (h / 2));
    const Type type = dst.getType();
    if (type == Type::YUV420p) {
        const std::uint64_t p2 = dst.fb.p2Offset > dst.fb.p1Offset ? dst.fb.p2Offset : dst.fb.p1Offset + planeBytes;
        const std::uint64_t p3 = dst.fb.p3Offset > p2 ? dst.fb.p3Offset : p2 + (stride / 2) * (h / 2);
        u.copyTo(planeView(dst, p2, h / 2, w / 2, CV_8UC1, stride / 2));
        v.copyTo(planeView(dst, p3, h / 2, w / 2, CV_8UC1, stride / 2));
        return;
    }
    const std::uint64_t p2 = dst.fb.p2Offset > dst.fb.p1Offset ? dst.fb.p2Offset : dst.fb.p1Offset + planeBytes;
    cv::Mat chroma = planeView(dst, p2, h / 2, w / 2, CV_8UC2, stride);
    // NV12 stores U before V in each byte pair, NV21 the reverse. The merge keeps chroma's buffer
    // because size and type already match, so the pairs land in dst.
    const cv::Mat pair[] = {type == Type::NV21 ? v : u, type == Type::NV21 ? u : v};
    cv::merge(pair, 2, chroma);
}

}  // namespace

std::optional<float> payloadFactor(ImgFrame::Type type) {
    switch (type) {
        case Type::YUV420p:
        case Type::NV12:
        case Type::NV21:
            return 1.5f;
        case Type::RGB888p:
        case Type::BGR888p:
        case Type::RGB888i:
        case Type::BGR888i:
            return 3.0f;
        case Type::RAW16:
            return 2.0f;
        case Type::RAW8:
        case Type::GRAY8:
            return 1.0f;
        default:
            return std::nullopt;
    }
}

std::shared_ptr<ImgFrame> blankFrame(ImgFrame::Type type, int width, int height) {
    const auto factor = payloadFactor(type);
    if (!factor || width < 0 || height < 0) throw std::runtime_error("Cannot lay out a frame of this type or size");
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(type);
    frame->setSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    frame->setStride(static_cast<std::uint32_t>(ImgFrame::typeToBpp(type) * static_cast<float>(width)));
    frame->fb.p1Offset = frame->fb.p2Offset = frame->fb.p3Offset = 0;
    // Twice the factor is a whole number for every type (4:2:0 is 1.5).
    const auto twice = static_cast<std::uint64_t>(*factor * 2.0f);
    // Integer arithmetic stays exact for large sizes where a float product could round. A 4x2 NV12
    // frame gives 8 x 3 / 2 = 12 bytes.
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * twice / 2;
    frame->setData(std::vector<std::uint8_t>(static_cast<std::size_t>(bytes), 0));
    return frame;
}

// Builds the plane views a remap would use and discards them: the exception from planeView is the
// whole point. The offset rules must stay in step with packed420 and planarOffsets, or a frame
// could pass here and fail later.
void checkPayload(const ImgFrame& f) {
    const int w = static_cast<int>(f.getWidth());
    const int h = static_cast<int>(f.getHeight());
    if (w < 1 || h < 1) return;
    const Type type = f.getType();
    const std::uint64_t stride = f.getStride();
    if (isYuv420(type)) {
        checkEven420(f);
        const std::uint64_t p1 = f.fb.p1Offset;
        const std::uint64_t p2 = f.fb.p2Offset > p1 ? f.fb.p2Offset : p1 + stride * static_cast<std::uint64_t>(h);
        planeView(f, p1, h, w, CV_8UC1, stride);
        if (type == Type::YUV420p) {
            const std::uint64_t p3 = f.fb.p3Offset > p2 ? f.fb.p3Offset : p2 + (stride / 2) * (h / 2);
            planeView(f, p2, h / 2, w / 2, CV_8UC1, stride / 2);
            planeView(f, p3, h / 2, w / 2, CV_8UC1, stride / 2);
        } else {
            planeView(f, p2, h / 2, w, CV_8UC1, stride);
        }
        return;
    }
    if (type == Type::RGB888p || type == Type::BGR888p) {
        for (const auto offset : planarOffsets(f)) planeView(f, offset, h, w, CV_8UC1, stride);
        return;
    }
    planeView(f, f.fb.p1Offset, h, w, singlePlaneType(type), stride);
}

bool isYuv420(ImgFrame::Type type) {
    return type == Type::YUV420p || type == Type::NV12 || type == Type::NV21;
}

// The 4:2:0 conversions of cvtColor take one single-channel matrix of h * 3 / 2 rows, so the
// planes are gathered here without their row padding. The result owns its memory and no longer
// depends on the frame.
cv::Mat packed420(const ImgFrame& f) {
    const int w = static_cast<int>(f.getWidth());
    const int h = static_cast<int>(f.getHeight());
    const std::uint64_t stride = f.getStride();
    const std::uint64_t planeBytes = stride * static_cast<std::uint64_t>(h);
    const std::uint64_t p1 = f.fb.p1Offset;
    const std::uint64_t p2 = f.fb.p2Offset > p1 ? f.fb.p2Offset : p1 + planeBytes;
    cv::Mat packed(h * 3 / 2, w, CV_8UC1);
    planeView(f, p1, h, w, CV_8UC1, stride).copyTo(packed.rowRange(0, h));
    auto* chroma = packed.ptr<std::uint8_t>(h);
    if (f.getType() == Type::YUV420p) {
        const std::uint64_t p3 = f.fb.p3Offset > p2 ? f.fb.p3Offset : p2 + (stride / 2) * (h / 2);
        cv::Mat u(h / 2, w / 2, CV_8UC1, chroma);
        cv::Mat v(h / 2, w / 2, CV_8UC1, chroma + (w / 2) * (h / 2));
        planeView(f, p2, h / 2, w / 2, CV_8UC1, stride / 2).copyTo(u);
        planeView(f, p3, h / 2, w / 2, CV_8UC1, stride / 2).copyTo(v);
    } else {
        cv::Mat uv(h / 2, w, CV_8UC1, chroma);
        planeView(f, p2, h / 2, w, CV_8UC1, stride).copyTo(uv);
    }
    return packed;
}

cv::Mat singlePlane(const ImgFrame& f) {
    return planeView(f, f.fb.p1Offset, static_cast<int>(f.getHeight()), static_cast<int>(f.getWidth()),
                     singlePlaneType(f.getType()), f.getStride());
}

void remapFrame(const ImgFrame& src, ImgFrame& dst, const cv::Mat& mapX, const cv::Mat& mapY, int interpolation,
                const cv::Scalar& fill) {
    const Type type = src.getType();
    if (dst.getType() != type) throw std::runtime_error("Remap between frames of different types");
    // cv::remap gives its output the size of the maps, so a destination of another size would be
    // reallocated and the pixels would not reach the frame.
    if (static_cast<int>(dst.getWidth()) != mapX.cols || static_cast<int>(dst.getHeight()) != mapX.rows)
        throw std::runtime_error("Remap destination does not have the size of the maps");
    if (isYuv420(type)) {
        remap420(src, dst, mapX, mapY, interpolation, fill);
        return;
    }
    const int sw = static_cast<int>(src.getWidth());
    const int sh = static_cast<int>(src.getHeight());
    const int dw = static_cast<int>(dst.getWidth());
    const int dh = static_cast<int>(dst.getHeight());
    if (type == Type::RGB888p || type == Type::BGR888p) {
        const auto so = planarOffsets(src);
        const auto doff = planarOffsets(dst);
        for (int i = 0; i < 3; ++i) {
            // The fill is in B, G, R order while the planes follow the type's own order. For a
            // fill of (10, 20, 30), planes 0 to 2 get 30, 20, 10 in RGB888p and 10, 20, 30 in
            // BGR888p.
            const double border = type == Type::BGR888p ? fill[i] : fill[2 - i];
            const cv::Mat in = planeView(src, so[i], sh, sw, CV_8UC1, src.getStride());
            cv::Mat out = planeView(dst, doff[i], dh, dw, CV_8UC1, dst.getStride());
            cv::remap(in, out, mapX, mapY, interpolation, cv::BORDER_CONSTANT, cv::Scalar(border));
        }
        return;
    }
    const cv::Mat in = singlePlane(src);
    cv::Mat out = singlePlane(dst);
    const std::uint8_t* before = out.data;
    cv::remap(in, out, mapX, mapY, interpolation, cv::BORDER_CONSTANT, fill);
    // The destination is a fixed view: a reallocation would leave the frame untouched.
    CV_Assert(out.data == before);
}

}  // namespace tavk::impl::reprojection
