// The conversion roads by destination format. Same-format roads copy plane by plane with both
// strides, so padded layouts on either side stay intact.
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "imageproc/ColorChange.hpp"
#include "imageproc/ColorConvertLoops.hpp"

namespace tavk::impl {
namespace {

using Type = ImgFrame::Type;
using color::ChromaLayout;

// Holds references to the specs inside the ColorChangeArgs it was made from, so it must not
// outlive them.
struct Frame {
    const std::uint8_t* src;
    std::uint8_t* dst;
    const FrameSpecs& s;
    const FrameSpecs& d;
    int w;
    int h;
};

// The pointers are window starts, to which each plane's offset is still to be added. Width and
// height come from the source; apply has made sure the destination has the same.
Frame frameOf(const ColorChangeArgs& a) {
    return {a.src->getOffsetData().data(),      a.dst->getOffsetData().data(),      a.srcSpecs, a.dstSpecs,
            static_cast<int>(a.srcSpecs.width), static_cast<int>(a.srcSpecs.height)};
}

// A header over the frame's memory, with no copy. cv::Mat has no constructor for const data, hence
// the cast; the result must only be read. With div 2 it covers a chroma plane: 320 x 240 for a 640
// x 480 frame.
cv::Mat srcPlane(const Frame& f, std::uint32_t offset, std::uint32_t stride, int type = CV_8UC1, int div = 1) {
    return {f.h / div, f.w / div, type, const_cast<std::uint8_t*>(f.src + offset), stride};
}
cv::Mat dstPlane(const Frame& f, std::uint32_t offset, std::uint32_t stride, int type = CV_8UC1, int div = 1) {
    return {f.h / div, f.w / div, type, f.dst + offset, stride};
}
cv::Mat auxImage(const ColorChangeArgs& a, const Frame& f) {
    // Must stay the row stride that ColorChangeH::build and apply reckon with: 100 pixels are 300
    // bytes, rounded up to 384.
    const std::size_t stride = (static_cast<std::size_t>(f.w) * 3 + 127) / 128 * 128;
    return {f.h, f.w, CV_8UC3, a.auxMemory->getData().data(), stride};
}

// Planes of the source in the order the table of each road names them (1, 2, 3).
cv::Mat srcP(const Frame& f, int k) {
    // The index k counts from 1, as the plane names do. The headers have the full image size, so
    // they fit the planar RGB formats but not subsampled chroma.
    const std::uint32_t offsets[3] = {f.s.p1Offset, f.s.p2Offset, f.s.p3Offset};
    const std::uint32_t strides[3] = {f.s.p1Stride, f.s.p2Stride, f.s.p3Stride};
    return srcPlane(f, offsets[k - 1], strides[k - 1]);
}
cv::Mat dstP(const Frame& f, int k) {
    const std::uint32_t offsets[3] = {f.d.p1Offset, f.d.p2Offset, f.d.p3Offset};
    const std::uint32_t strides[3] = {f.d.p1Stride, f.d.p2Stride, f.d.p3Stride};
    return dstPlane(f, offsets[k - 1], strides[k - 1]);
}

// Destination headers are passed as const so OpenCV writes into them or throws; it never
// swaps in a buffer of its own.
void mergeInto(const Frame& f, int a, int b, int c, const cv::Mat& out) {
    // Plane a becomes channel 0, so the order 3, 2, 1 reverses the channels while merging.
    cv::merge(std::vector<cv::Mat>{srcP(f, a), srcP(f, b), srcP(f, c)}, out);
}
void splitInto(const cv::Mat& in, const Frame& f, int a, int b, int c) {
    // Channel 0 goes to plane a, the mirror image of mergeInto.
    const std::vector<cv::Mat> planes{dstP(f, a), dstP(f, b), dstP(f, c)};
    cv::split(in, planes);
}
cv::Mat srcInterleaved(const Frame& f) {
    return srcPlane(f, f.s.p1Offset, f.s.p1Stride, CV_8UC3);
}
cv::Mat dstInterleaved(const Frame& f) {
    return dstPlane(f, f.d.p1Offset, f.d.p1Stride, CV_8UC3);
}
void nv12ToBgr(const Frame& f, const cv::Mat& out) {
    // OpenCV's two-plane conversion refuses odd sizes; those frames take the per-pixel loop with
    // the same coefficients, so the last column and row get the chroma of their 2x2 block.
    if (f.w % 2 != 0 || f.h % 2 != 0) {
        // The loop wants its pointers in R, G, B order, and red is the third byte of a BGR pixel.
        // The step comes from the header, so this works for the frame as well as for the auxiliary
        // image.
        const std::size_t step = out.step;
        color::yuvToRgb(f.src, f.s, {{out.data + 2, out.data + 1, out.data}, {step, step, step}, 3},
                        ChromaLayout::NV12);
        return;
    }
    // Chroma is passed as a two-channel image of half the width and height, one U, V pair for each
    // 2x2 block.
    cv::cvtColorTwoPlane(srcPlane(f, f.s.p1Offset, f.s.p1Stride), srcPlane(f, f.s.p2Offset, f.s.p2Stride, CV_8UC2, 2),
                         out, cv::COLOR_YUV2BGR_NV12);
}

// The destination channel layouts of the YUV loop, R, G, B order.
color::ChannelLayout interleaved(const Frame& f, bool bgr) {
    // The last value is the distance between pixels in bytes: in BGR order the red of pixel x lies
    // at p + 2 + 3 * x.
    std::uint8_t* p = f.dst + f.d.p1Offset;
    const std::size_t s = f.d.p1Stride;
    return bgr ? color::ChannelLayout{{p + 2, p + 1, p}, {s, s, s}, 3}
               : color::ChannelLayout{{p, p + 1, p + 2}, {s, s, s}, 3};
}
color::ChannelLayout planar(const Frame& f, bool bgr) {
    std::uint8_t* p1 = f.dst + f.d.p1Offset;
    std::uint8_t* p2 = f.dst + f.d.p2Offset;
    std::uint8_t* p3 = f.dst + f.d.p3Offset;
    const std::size_t s1 = f.d.p1Stride, s2 = f.d.p2Stride, s3 = f.d.p3Stride;
    // In BGR order plane 3 holds red. Strides are reversed together with the pointers, because
    // each plane may have its own.
    return bgr ? color::ChannelLayout{{p3, p2, p1}, {s3, s2, s1}, 1}
               : color::ChannelLayout{{p1, p2, p3}, {s1, s2, s3}, 1};
}
// Gives R, G, B pointers for any RGB layout, so one loop serves four formats. Everything unnamed
// is taken as BGR888i, so callers test isRgbFamily first.
color::ConstChannelLayout sourceChannels(const Frame& f, Type from) {
    const std::uint8_t* p1 = f.src + f.s.p1Offset;
    const std::uint8_t* p2 = f.src + f.s.p2Offset;
    const std::uint8_t* p3 = f.src + f.s.p3Offset;
    const std::size_t s1 = f.s.p1Stride, s2 = f.s.p2Stride, s3 = f.s.p3Stride;
    switch (from) {
        case Type::RGB888p:
            return {{p1, p2, p3}, {s1, s2, s3}, 1};
        case Type::BGR888p:
            return {{p3, p2, p1}, {s3, s2, s1}, 1};
        case Type::RGB888i:
            return {{p1, p1 + 1, p1 + 2}, {s1, s1, s1}, 3};
        default:
            return {{p1 + 2, p1 + 1, p1}, {s1, s1, s1}, 3};  // BGR888i
    }
}
bool isRgbFamily(Type t) {
    return t == Type::RGB888p || t == Type::BGR888p || t == Type::RGB888i || t == Type::BGR888i;
}
bool isMono(Type t) {
    return t == Type::GRAY8 || t == Type::RAW8;
}

// Same format on both sides: every plane row by row, bounded by the image size.
void copyFrame(const Frame& f, Type type) {
    // Chroma sizes round up, so odd frames keep their last column and row: 5 x 5 pixels have 3 x 3
    // chroma samples.
    const std::size_t w = f.w, h = f.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const auto plane = [&](std::uint32_t so, std::uint32_t ss, std::uint32_t dO, std::uint32_t ds, std::size_t bytes,
                           std::size_t rows) { color::copyPlane(f.src + so, ss, f.dst + dO, ds, bytes, rows); };
    switch (type) {
        case Type::YUV420p:
            plane(f.s.p1Offset, f.s.p1Stride, f.d.p1Offset, f.d.p1Stride, w, h);
            plane(f.s.p2Offset, f.s.p2Stride, f.d.p2Offset, f.d.p2Stride, cw, ch);
            plane(f.s.p3Offset, f.s.p3Stride, f.d.p3Offset, f.d.p3Stride, cw, ch);
            break;
        case Type::NV12:
            plane(f.s.p1Offset, f.s.p1Stride, f.d.p1Offset, f.d.p1Stride, w, h);
            // U and V share a row, so a width of 5 copies 2 * 3 = 6 bytes.
            plane(f.s.p2Offset, f.s.p2Stride, f.d.p2Offset, f.d.p2Stride, 2 * cw, ch);
            break;
        case Type::RGB888p:
        case Type::BGR888p:
            plane(f.s.p1Offset, f.s.p1Stride, f.d.p1Offset, f.d.p1Stride, w, h);
            plane(f.s.p2Offset, f.s.p2Stride, f.d.p2Offset, f.d.p2Stride, w, h);
            plane(f.s.p3Offset, f.s.p3Stride, f.d.p3Offset, f.d.p3Stride, w, h);
            break;
        case Type::RGB888i:
        case Type::BGR888i:
            plane(f.s.p1Offset, f.s.p1Stride, f.d.p1Offset, f.d.p1Stride, 3 * w, h);
            break;
        default:  // GRAY8, RAW8
            plane(f.s.p1Offset, f.s.p1Stride, f.d.p1Offset, f.d.p1Stride, w, h);
            break;
    }
}

// RGB888p <-> BGR888p: planes 1 and 3 trade places.
void swapPlanes(const Frame& f) {
    const std::size_t w = f.w, h = f.h;
    // Each plane is read with the stride of its source place and written with that of its
    // destination place.
    color::copyPlane(f.src + f.s.p1Offset, f.s.p1Stride, f.dst + f.d.p3Offset, f.d.p3Stride, w, h);
    color::copyPlane(f.src + f.s.p2Offset, f.s.p2Stride, f.dst + f.d.p2Offset, f.d.p2Stride, w, h);
    color::copyPlane(f.src + f.s.p3Offset, f.s.p3Stride, f.dst + f.d.p1Offset, f.d.p1Stride, w, h);
}

bool toInterleaved(const ColorChangeArgs& a, bool bgr) {
    const Frame f = frameOf(a);
    const Type same = bgr ? Type::BGR888i : Type::RGB888i;
    switch (a.from) {
        case Type::YUV420p:
            color::yuvToRgb(f.src, f.s, interleaved(f, bgr), ChromaLayout::YUV420p);
            return true;
        case Type::NV12:
            // nv12ToBgr gives BGR only, so RGB takes a second pass from the auxiliary image, which
            // avoids converting in place.
            if (bgr) {
                nv12ToBgr(f, dstInterleaved(f));
            } else {
                const cv::Mat aux = auxImage(a, f);
                nv12ToBgr(f, aux);
                cv::cvtColor(aux, dstInterleaved(f), cv::COLOR_BGR2RGB);
            }
            return true;
        case Type::RGB888p:
            // mergeInto takes planes in the order of the output channels: BGR output from R, G, B
            // planes needs 3, 2, 1.
            bgr ? mergeInto(f, 3, 2, 1, dstInterleaved(f)) : mergeInto(f, 1, 2, 3, dstInterleaved(f));
            return true;
        case Type::BGR888p:
            bgr ? mergeInto(f, 1, 2, 3, dstInterleaved(f)) : mergeInto(f, 3, 2, 1, dstInterleaved(f));
            return true;
        case Type::RGB888i:
        case Type::BGR888i:
            // Swapping the first and third channel is its own inverse, so one OpenCV code serves
            // both directions.
            if (a.from == same)
                copyFrame(f, same);
            else
                cv::cvtColor(srcInterleaved(f), dstInterleaved(f), cv::COLOR_RGB2BGR);
            return true;
        case Type::GRAY8:
        case Type::RAW8:
            return convertMonoToColor(a, false);
        default:
            return false;
    }
}

bool toPlanar(const ColorChangeArgs& a, bool bgr) {
    const Frame f = frameOf(a);
    const Type same = bgr ? Type::BGR888p : Type::RGB888p;
    switch (a.from) {
        case Type::YUV420p:
            color::yuvToRgb(f.src, f.s, planar(f, bgr), ChromaLayout::YUV420p);
            return true;
        case Type::NV12: {
            // The two-plane conversion writes interleaved pixels, so the planes are split off the
            // auxiliary image afterwards. Its channel 0 is blue, which belongs in plane 1 for BGR
            // and plane 3 for RGB.
            const cv::Mat aux = auxImage(a, f);
            nv12ToBgr(f, aux);
            bgr ? splitInto(aux, f, 1, 2, 3) : splitInto(aux, f, 3, 2, 1);
            return true;
        }
        case Type::RGB888p:
        case Type::BGR888p:
            if (a.from == same)
                copyFrame(f, same);
            else
                swapPlanes(f);
            return true;
        case Type::RGB888i:
            // Channel 0 of the source is red, which a BGR destination keeps in plane 3.
            bgr ? splitInto(srcInterleaved(f), f, 3, 2, 1) : splitInto(srcInterleaved(f), f, 1, 2, 3);
            return true;
        case Type::BGR888i:
            bgr ? splitInto(srcInterleaved(f), f, 1, 2, 3) : splitInto(srcInterleaved(f), f, 3, 2, 1);
            return true;
        case Type::GRAY8:
        case Type::RAW8:
            return convertMonoToColor(a, true);
        default:
            return false;
    }
}

bool toYuv(const ColorChangeArgs& a, Type target) {
    const Frame f = frameOf(a);
    const ChromaLayout chroma = target == Type::NV12 ? ChromaLayout::NV12 : ChromaLayout::YUV420p;
    // This test comes first so that sourceChannels only sees formats it can tell apart.
    if (isRgbFamily(a.from)) {
        color::rgbToYuv(sourceChannels(f, a.from), f.s.width, f.s.height, f.dst, f.d, chroma);
        return true;
    }
    if (a.from == target) {
        copyFrame(f, target);
        return true;
    }
    if (target == Type::NV12 && a.from == Type::YUV420p) {
        srcPlane(f, f.s.p1Offset, f.s.p1Stride).copyTo(dstPlane(f, f.d.p1Offset, f.d.p1Stride));
        cv::merge(std::vector<cv::Mat>{srcPlane(f, f.s.p2Offset, f.s.p2Stride, CV_8UC1, 2),
                                       srcPlane(f, f.s.p3Offset, f.s.p3Stride, CV_8UC1, 2)},
                  dstPlane(f, f.d.p2Offset, f.d.p2Stride, CV_8UC2, 2));
        return true;
    }
    if (target == Type::YUV420p && a.from == Type::NV12) {
        srcPlane(f, f.s.p1Offset, f.s.p1Stride).copyTo(dstPlane(f, f.d.p1Offset, f.d.p1Stride));
        const std::vector<cv::Mat> chromaPlanes{dstPlane(f, f.d.p2Offset, f.d.p2Stride, CV_8UC1, 2),
                                                dstPlane(f, f.d.p3Offset, f.d.p3Stride, CV_8UC1, 2)};
        cv::split(srcPlane(f, f.s.p2Offset, f.s.p2Stride, CV_8UC2, 2), chromaPlanes);
        return true;
    }
    // Grey has no colour, so the chroma is filled with 128, the neutral value, and the luma bytes
    // are taken over unscaled.
    if (target == Type::NV12 && isMono(a.from)) {
        color::copyPlane(f.src + f.s.p1Offset, f.s.p1Stride, f.dst + f.d.p1Offset, f.d.p1Stride, f.w, f.h);
        // Rounded up to whole U, V pairs: a width of 5 gives 6 bytes. Only these are set in each
        // row, so padding up to the stride stays as it was.
        const std::size_t chromaBytes = 2 * ((static_cast<std::size_t>(f.w) + 1) / 2);
        for (int row = 0; row < (f.h + 1) / 2; ++row)
            std::memset(f.dst + f.d.p2Offset + static_cast<std::size_t>(row) * f.d.p2Stride, 128, chromaBytes);
        return true;
    }
    // Reached by sources without a road here, among them mono to YUV420p; nothing has been written
    // by then.
    return false;
}

}  // namespace

// Checks the source window itself but takes the destination as given, so a direct caller must make
// sure that it holds the layout.
bool convertMonoToColor(const ColorChangeArgs& a, bool planarDestination) {
    const auto window = a.src->getOffsetData();
    const std::uint64_t size = window.size();
    const FrameSpecs& s = a.srcSpecs;
    // These tests also guard the arithmetic below: the offset cannot exceed the size, the stride
    // is not 0 and the height less one does not wrap.
    if (s.width == 0 || s.height == 0 || s.p1Stride < s.width || s.p1Offset > size)
        throw std::runtime_error("ImageManip mono-to-color conversion received invalid source image specs");
    // The last row needs only its pixels, not a full stride, and dividing avoids a product that
    // could overflow. For 4 x 3 pixels at stride 8 the need is 2 * 8 + 4 = 20 bytes: with 20, (20
    // - 4) / 8 = 2 passes; with 19 it gives 1 and throws.
    if (s.width > size - s.p1Offset || (size - s.p1Offset - s.width) / s.p1Stride < s.height - 1)
        throw std::runtime_error("ImageManip mono-to-color conversion source view is too small for the image specs");
    const Frame f = frameOf(a);
    const std::uint8_t* src = window.data() + s.p1Offset;
    if (planarDestination) {
        // The same source plane is copied three times, each with the offset and stride of its
        // destination plane.
        for (const auto& [offset, stride] :
             {std::pair{f.d.p1Offset, f.d.p1Stride}, std::pair{f.d.p2Offset, f.d.p2Stride},
              std::pair{f.d.p3Offset, f.d.p3Stride}})
            color::copyPlane(src, s.p1Stride, f.dst + offset, stride, s.width, s.height);
        return true;
    }
    for (std::uint32_t row = 0; row < s.height; ++row) {
        const std::uint8_t* in = src + std::size_t{row} * s.p1Stride;
        std::uint8_t* out = f.dst + f.d.p1Offset + std::size_t{row} * f.d.p1Stride;
        // One grey value fills all three channels, so RGB and BGR destinations come out the same.
        for (std::uint32_t x = 0; x < s.width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    }
    return true;
}

bool colorConvertToBGR888i(const ColorChangeArgs& a) {
    return toInterleaved(a, true);
}
bool colorConvertToRGB888i(const ColorChangeArgs& a) {
    return toInterleaved(a, false);
}
bool colorConvertToBGR888p(const ColorChangeArgs& a) {
    return toPlanar(a, true);
}
bool colorConvertToRGB888p(const ColorChangeArgs& a) {
    return toPlanar(a, false);
}
bool colorConvertToNV12(const ColorChangeArgs& a) {
    return toYuv(a, Type::NV12);
}
bool colorConvertToYUV420p(const ColorChangeArgs& a) {
    return toYuv(a, Type::YUV420p);
}

bool colorConvertToGRAY8(const ColorChangeArgs& a) {
    const Frame f = frameOf(a);
    // One full-size plane; the roads through OpenCV write straight into it.
    const cv::Mat out = dstPlane(f, f.d.p1Offset, f.d.p1Stride);
    switch (a.from) {
        // Goes through BGR rather than copying the luma, because luma is limited range: black is
        // stored as 16 there but must come out as 0 in the grey image.
        case Type::YUV420p: {
            const cv::Mat aux = auxImage(a, f);
            color::ChannelLayout bgr{{aux.data + 2, aux.data + 1, aux.data}, {aux.step, aux.step, aux.step}, 3};
            color::yuvToRgb(f.src, f.s, bgr, ChromaLayout::YUV420p);
            cv::cvtColor(aux, out, cv::COLOR_BGR2GRAY);
            return true;
        }
        case Type::NV12: {
            const cv::Mat aux = auxImage(a, f);
            nv12ToBgr(f, aux);
            cv::cvtColor(aux, out, cv::COLOR_BGR2GRAY);
            return true;
        }
        case Type::RGB888p:
        case Type::BGR888p: {
            const cv::Mat aux = auxImage(a, f);
            // Planes are merged in stored order for both formats, and the conversion code then
            // says whether channel 0 is red or blue, so each weight meets its own colour.
            mergeInto(f, 1, 2, 3, aux);
            cv::cvtColor(aux, out, a.from == Type::RGB888p ? cv::COLOR_RGB2GRAY : cv::COLOR_BGR2GRAY);
            return true;
        }
        case Type::RGB888i:
            cv::cvtColor(srcInterleaved(f), out, cv::COLOR_RGB2GRAY);
            return true;
        case Type::BGR888i:
            cv::cvtColor(srcInterleaved(f), out, cv::COLOR_BGR2GRAY);
            return true;
        case Type::GRAY8:
        case Type::RAW8:
            // Both formats hold one byte per pixel, so a plain copy serves all four pairings of
            // GRAY8 and RAW8.
            copyFrame(f, Type::GRAY8);
            return true;
        default:
            return false;
    }
}

}  // namespace tavk::impl
