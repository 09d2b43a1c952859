#include "imageproc/ColorConvertLoops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TAVK_COLOR_AVX2 1
#endif

namespace tavk::impl::color {
namespace {

inline std::uint8_t roundClamp(float v) {
    const float r = std::round(v);  // halves away from zero
    return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

// The RGB -> YUV formulas in single precision, each product rounded on its own and the sums in
// this order (the file compiles with -ffp-contract=off, src/CMakeLists.txt: a fused multiply-add
// would round differently). Results are truncated toward zero.
inline float luma(float r, float g, float b) {
    return ((r * 0.257f + g * 0.504f) + b * 0.098f) + 16.0f;  // within 16..235
}
inline float chromaU(float r, float g, float b) {
    return ((r * -0.148f - g * 0.291f) + b * 0.439f) + 128.0f;  // within 16..239
}
inline float chromaV(float r, float g, float b) {
    return ((r * 0.439f - g * 0.368f) - b * 0.071f) + 128.0f;  // within 16..239
}
inline std::uint8_t truncated(float v) {
    return static_cast<std::uint8_t>(static_cast<int>(v));
}

// A row of one channel with its bytes side by side: in place when they are, else gathered.
const std::uint8_t* contiguous(const std::uint8_t* p, std::size_t step, std::uint32_t width, std::uint8_t* buffer) {
    if (step == 1) return p;
    for (std::uint32_t x = 0; x < width; ++x) buffer[x] = p[x * step];
    return buffer;
}

// Three channels interleaved in one row (step 3, one stride, at offsets 0, 1 and 2 from the
// lowest in some order): the lowest channel's index, else -1.
int splitOrder(const ConstChannelLayout& in) {
    if (in.step != 3 || in.stride[0] != in.stride[1] || in.stride[1] != in.stride[2]) return -1;
    const std::uint8_t* base = std::min({in.channel[0], in.channel[1], in.channel[2]});
    bool seen[3] = {false, false, false};
    int lowest = -1;
    for (int k = 0; k < 3; ++k) {
        const auto offset = in.channel[k] - base;
        if (offset < 0 || offset > 2 || seen[offset]) return -1;
        seen[offset] = true;
        if (offset == 0) lowest = k;
    }
    return lowest;
}

#if defined(__SSE2__)
// Sixteen bytes as four vectors of four floats.
inline void toFloats(__m128i bytes, __m128 out[4]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero));
    out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero));
    out[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero));
    out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero));
}
// a * ka + b * kb + c * kc + k, in the order of the formulas above: every lane computes the very
// float operations of one pixel, so results are bit for bit those of the one-pixel code.
inline __m128i weighted(__m128 a, __m128 b, __m128 c, float ka, float kb, float kc, float k) {
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(ka)), _mm_mul_ps(b, _mm_set1_ps(kb))),
                                  _mm_mul_ps(c, _mm_set1_ps(kc)));
    return _mm_cvttps_epi32(_mm_add_ps(sum, _mm_set1_ps(k)));
}
#endif

#if defined(TAVK_COLOR_AVX2)
// The same loops eight lanes wide, for processors that have AVX2 (checked once at run time: the
// library is built for the base instruction set). Each lane still computes the very float
// operations of one pixel, so results are bit for bit those of the narrower code.
bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

__attribute__((target("avx2"))) inline __m256i weighted8(__m256 a, __m256 b, __m256 c, float ka, float kb, float kc,
                                                         float k) {
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a, _mm256_set1_ps(ka)), _mm256_mul_ps(b, _mm256_set1_ps(kb))),
                      _mm256_mul_ps(c, _mm256_set1_ps(kc)));
    return _mm256_cvttps_epi32(_mm256_add_ps(sum, _mm256_set1_ps(k)));
}

// Eight bytes as eight floats.
__attribute__((target("avx2"))) inline __m256 floatsOf8(const std::uint8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Sixteen samples from 32 pixels: the even bytes, as 16-bit lanes, then two vectors of floats.
__attribute__((target("avx2"))) inline void samplesOf16(const std::uint8_t* p, __m256 out[2]) {
    const __m256i words =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi16(0x00FF));
    out[0] = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(words)));
    out[1] = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(words, 1)));
}

// Y of 32 pixels at a time; returns how many pixels it wrote.
__attribute__((target("avx2"))) std::uint32_t lumaRowAvx2(const std::uint8_t* r, const std::uint8_t* g,
                                                          const std::uint8_t* b, std::uint8_t* y, std::uint32_t width) {
    // The 128-bit halves pack on their own: this puts the four-pixel groups back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i q[4];
        for (int i = 0; i < 4; ++i)
            q[i] = weighted8(floatsOf8(r + x + 8 * i), floatsOf8(g + x + 8 * i), floatsOf8(b + x + 8 * i), 0.257f,
                             0.504f, 0.098f, 16.0f);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), _mm256_permutevar8x32_epi32(bytes, order));
    }
    return x;
}

// U and V of 16 samples (32 pixels) at a time; returns how many samples it wrote.
__attribute__((target("avx2"))) std::uint32_t chromaRowAvx2(const std::uint8_t* r, const std::uint8_t* g,
                                                            const std::uint8_t* b, std::uint8_t* u, std::uint8_t* v,
                                                            std::uint32_t width, ChromaLayout chroma) {
    std::uint32_t c = 0;
    for (; 2 * c + 32 <= width; c += 16) {
        __m256 rf[2], gf[2], bf[2];
        samplesOf16(r + 2 * c, rf);
        samplesOf16(g + 2 * c, gf);
        samplesOf16(b + 2 * c, bf);
        // packs works within each 128-bit half; the 64-bit permute restores the sample order.
        const __m256i us = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(weighted8(rf[0], gf[0], bf[0], -0.148f, -0.291f, 0.439f, 128.0f),
                               weighted8(rf[1], gf[1], bf[1], -0.148f, -0.291f, 0.439f, 128.0f)),
            _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i vs = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(weighted8(rf[0], gf[0], bf[0], 0.439f, -0.368f, -0.071f, 128.0f),
                               weighted8(rf[1], gf[1], bf[1], 0.439f, -0.368f, -0.071f, 128.0f)),
            _MM_SHUFFLE(3, 1, 2, 0));
        if (chroma == ChromaLayout::NV12) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + 2 * c), _mm256_or_si256(us, _mm256_slli_epi16(vs, 8)));
        } else {
            const __m256i bytesU = _mm256_permute4x64_epi64(_mm256_packus_epi16(us, us), _MM_SHUFFLE(3, 1, 2, 0));
            const __m256i bytesV = _mm256_permute4x64_epi64(_mm256_packus_epi16(vs, vs), _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + c), _mm256_castsi256_si128(bytesU));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + c), _mm256_castsi256_si128(bytesV));
        }
    }
    return c;
}
// Sixteen bytes at `low` and sixteen at `high`, as the two halves of one vector.
__attribute__((target("avx2"))) inline __m256i twoLoads(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(low)));
}
// The bytes of one channel from three vectors of interleaved pixels, each mask picking its part.
__attribute__((target("avx2"))) inline __m256i picked(__m256i a, __m256i b, __m256i c, __m256i ma, __m256i mb,
                                                      __m256i mc) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, ma), _mm256_shuffle_epi8(b, mb)),
                           _mm256_shuffle_epi8(c, mc));
}

// One interleaved row of three channels into three planes, 32 pixels at a time; returns how many
// pixels it wrote. Each 128-bit half shuffles 16 pixels (48 bytes) on its own.
__attribute__((target("avx2"))) std::uint32_t splitRowAvx2(const std::uint8_t* p, std::uint32_t width,
                                                           std::uint8_t* planes) {
    const std::size_t w = width;
    const __m256i fromA0 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i fromB0 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1));
    const __m256i fromC0 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13));
    const __m256i fromA1 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i fromB1 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1));
    const __m256i fromC1 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14));
    const __m256i fromA2 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i fromB2 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1));
    const __m256i fromC2 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15));
    std::uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const std::uint8_t* q = p + 3 * std::size_t{x};
        const __m256i a = twoLoads(q, q + 48), b = twoLoads(q + 16, q + 64), c = twoLoads(q + 32, q + 80);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + x), picked(a, b, c, fromA0, fromB0, fromC0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + w + x), picked(a, b, c, fromA1, fromB1, fromC1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + 2 * w + x), picked(a, b, c, fromA2, fromB2, fromC2));
    }
    return x;
}
#endif

// One interleaved row into three planes; `rgb` gets R, G and B. With AVX2 our own shuffles do it
// (one row at a time, OpenCV's split costs more in its per-call set-up than in the copy), else
// OpenCV's vector split.
void splitRow(const ConstChannelLayout& in, std::uint32_t row, std::uint32_t width, int lowest, std::uint8_t* planes,
              const std::uint8_t* rgb[3]) {
    const std::uint8_t* base = in.channel[lowest] + std::size_t{row} * in.stride[0];
    const std::size_t w = width;
    for (int k = 0; k < 3; ++k) rgb[k] = planes + (in.channel[k] - in.channel[lowest]) * w;
#if defined(TAVK_COLOR_AVX2)
    if (hasAvx2()) {
        for (std::uint32_t x = splitRowAvx2(base, width, planes); x < width; ++x)
            for (std::size_t k = 0; k < 3; ++k) planes[k * w + x] = base[3 * std::size_t{x} + k];
        return;
    }
#endif
    const std::vector<cv::Mat> out{cv::Mat(1, static_cast<int>(width), CV_8UC1, planes),
                                   cv::Mat(1, static_cast<int>(width), CV_8UC1, planes + w),
                                   cv::Mat(1, static_cast<int>(width), CV_8UC1, planes + 2 * w)};
    cv::split(cv::Mat(1, static_cast<int>(width), CV_8UC3, const_cast<std::uint8_t*>(base)), out);
}

// Y of one row. The results lie within 0..255, so the vector packs never saturate.
void lumaRow(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* y,
             std::uint32_t width) {
    std::uint32_t x = 0;
#if defined(TAVK_COLOR_AVX2)
    if (hasAvx2()) x = lumaRowAvx2(r, g, b, y, width);
#endif
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
        __m128 rf[4], gf[4], bf[4];
        toFloats(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x)), rf);
        toFloats(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x)), gf);
        toFloats(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)), bf);
        __m128i q[4];
        for (int i = 0; i < 4; ++i) q[i] = weighted(rf[i], gf[i], bf[i], 0.257f, 0.504f, 0.098f, 16.0f);
        const __m128i words = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), words);
    }
#endif
    for (; x < width; ++x)
        y[x] = truncated(luma(static_cast<float>(r[x]), static_cast<float>(g[x]), static_cast<float>(b[x])));
}

// U and V of one row from its even pixels: `samples` of them, written as U, V pairs (NV12) or
// into two planes.
void chromaRow(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* u, std::uint8_t* v,
               std::uint32_t width, ChromaLayout chroma) {
    const std::uint32_t samples = (width + 1) / 2;
    std::uint32_t c = 0;
#if defined(TAVK_COLOR_AVX2)
    if (hasAvx2()) c = chromaRowAvx2(r, g, b, u, v, width, chroma);
#endif
#if defined(__SSE2__)
    const __m128i even = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    // Eight samples from sixteen pixels: the even bytes, as 16-bit lanes, then floats.
    const auto samplesOf = [&](const std::uint8_t* p, __m128 out[2]) {
        const __m128i words = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), even);
        out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
        out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero));
    };
    for (; 2 * c + 16 <= width; c += 8) {
        __m128 rf[2], gf[2], bf[2];
        samplesOf(r + 2 * c, rf);
        samplesOf(g + 2 * c, gf);
        samplesOf(b + 2 * c, bf);
        const __m128i us = _mm_packs_epi32(weighted(rf[0], gf[0], bf[0], -0.148f, -0.291f, 0.439f, 128.0f),
                                           weighted(rf[1], gf[1], bf[1], -0.148f, -0.291f, 0.439f, 128.0f));
        const __m128i vs = _mm_packs_epi32(weighted(rf[0], gf[0], bf[0], 0.439f, -0.368f, -0.071f, 128.0f),
                                           weighted(rf[1], gf[1], bf[1], 0.439f, -0.368f, -0.071f, 128.0f));
        if (chroma == ChromaLayout::NV12) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 2 * c), _mm_or_si128(us, _mm_slli_epi16(vs, 8)));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(u + c), _mm_packus_epi16(us, us));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v + c), _mm_packus_epi16(vs, vs));
        }
    }
#endif
    for (; c < samples; ++c) {
        const auto rv = static_cast<float>(r[2 * c]), gv = static_cast<float>(g[2 * c]),
                   bv = static_cast<float>(b[2 * c]);
        const std::uint8_t uv = truncated(chromaU(rv, gv, bv));
        const std::uint8_t vv = truncated(chromaV(rv, gv, bv));
        if (chroma == ChromaLayout::NV12) {
            u[2 * c] = uv;
            u[2 * c + 1] = vv;
        } else {
            u[c] = uv;
            v[c] = vv;
        }
    }
}

// Runs `body` over bands of rows on OpenCV's thread pool. Bands start at even rows, so the rows
// that share a chroma row stay in one band; every pixel is computed exactly as in one pass.
template <class Body>
void forRowBands(std::uint32_t height, Body&& body) {
    constexpr std::uint32_t bandRows = 64;
    const int bands = static_cast<int>((height + bandRows - 1) / bandRows);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        const std::uint32_t first = static_cast<std::uint32_t>(range.start) * bandRows;
        body(first, std::min(height, static_cast<std::uint32_t>(range.end) * bandRows));
    });
}

}  // namespace

void yuvToRgb(const std::uint8_t* src, const FrameSpecs& s, const ChannelLayout& out, ChromaLayout chroma) {
    // NV12 keeps U, V pairs in one plane: U at the even byte, V right after it.
    const bool pairs = chroma == ChromaLayout::NV12;
    forRowBands(s.height, [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t row = first; row < last; ++row) {
            const std::uint8_t* yRow = src + s.p1Offset + std::size_t{row} * s.p1Stride;
            const std::uint8_t* uRow = src + s.p2Offset + std::size_t{row / 2} * s.p2Stride;
            const std::uint8_t* vRow = pairs ? uRow + 1 : src + s.p3Offset + std::size_t{row / 2} * s.p3Stride;
            const std::uint32_t chromaStep = pairs ? 2 : 1;
            std::uint8_t* r = out.channel[0] + std::size_t{row} * out.stride[0];
            std::uint8_t* g = out.channel[1] + std::size_t{row} * out.stride[1];
            std::uint8_t* b = out.channel[2] + std::size_t{row} * out.stride[2];
            for (std::uint32_t x = 0; x < s.width; ++x) {
                const float y = static_cast<float>(static_cast<int>(yRow[x]) - 16) * 1.164f;
                const float u = static_cast<float>(static_cast<int>(uRow[x / 2 * chromaStep]) - 128);
                const float v = static_cast<float>(static_cast<int>(vRow[x / 2 * chromaStep]) - 128);
                const std::size_t at = std::size_t{x} * out.step;
                r[at] = roundClamp(v * 1.596f + y);
                g[at] = roundClamp((y - u * 0.392f) - v * 0.813f);
                b[at] = roundClamp(u * 2.017f + y);
            }
        }
    });
}

void rgbToYuv(const ConstChannelLayout& in, std::uint32_t width, std::uint32_t height, std::uint8_t* dst,
              const FrameSpecs& d, ChromaLayout chroma) {
    forRowBands(height, [&](std::uint32_t first, std::uint32_t last) {
        // Interleaved channels are gathered row by row into planes of their own.
        std::vector<std::uint8_t> planes(in.step == 1 ? 0 : 3 * std::size_t{width});
        const int order = splitOrder(in);
        for (std::uint32_t row = first; row < last; ++row) {
            const std::uint8_t* rgb[3];
            if (order >= 0) {
                splitRow(in, row, width, order, planes.data(), rgb);
            } else {
                for (int k = 0; k < 3; ++k)
                    rgb[k] = contiguous(in.channel[k] + std::size_t{row} * in.stride[k], in.step, width,
                                        planes.data() + k * std::size_t{width});
            }
            lumaRow(rgb[0], rgb[1], rgb[2], dst + d.p1Offset + std::size_t{row} * d.p1Stride, width);
            // Chroma of the top-left pixel of each 2x2 block.
            if (row % 2 != 0) continue;
            chromaRow(rgb[0], rgb[1], rgb[2], dst + d.p2Offset + std::size_t{row / 2} * d.p2Stride,
                      dst + d.p3Offset + std::size_t{row / 2} * d.p3Stride, width, chroma);
        }
    });
}

void copyPlane(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
               std::size_t rowBytes, std::size_t rows) {
    if (rowBytes == srcStride && rowBytes == dstStride) {
        std::memcpy(dst, src, rowBytes * rows);
        return;
    }
    for (std::size_t r = 0; r < rows; ++r) std::memcpy(dst + r * dstStride, src + r * srcStride, rowBytes);
}

}  // namespace tavk::impl::color
