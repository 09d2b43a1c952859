#include "imageproc/stitching/ExposureGains.hpp"

#include <cstdint>
#include <stdexcept>

#include <emmintrin.h>

#include <opencv2/imgproc.hpp>

// Sixteen pixels (48 channel values) at a time in SSE2, which every x86-64 processor has. The
// product is rounded to nearest, ties to even, by the conversion the compensator's uses (a NaN or
// a product beyond 32 bits becomes INT_MIN there too), then saturated to 0..255 as integers.
// This file compiles with -ffp-contract=off (src/CMakeLists.txt): a fused multiply-add would
// round the product differently.

namespace tavk::utilities::stitching {
namespace {

// Twelve float vectors of the 48 channel values at `in`.
inline void loadValues(const std::uint8_t* in, __m128 (&values)[12]) {
    const __m128i zero = _mm_setzero_si128();
    for (int part = 0; part < 3; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * part));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        values[4 * part + 0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero));
        values[4 * part + 1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero));
        values[4 * part + 2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero));
        values[4 * part + 3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero));
    }
}

// Eight rounded products saturated to 0..255, as 16-bit values.
inline __m128i saturated(__m128i low, __m128i high) {
    const __m128i shorts = _mm_packs_epi32(low, high);
    return _mm_min_epi16(_mm_max_epi16(shorts, _mm_setzero_si128()), _mm_set1_epi16(255));
}

void gainRow(const std::uint8_t* in, const float* gain, std::int16_t* out, int cols) {
    int x = 0;
    for (; x + 16 <= cols; x += 16, in += 48, out += 48) {
        __m128 values[12];
        loadValues(in, values);
        __m128i results[12];
        for (int group = 0; group < 4; ++group) {
            // The gains of four pixels spread over their twelve channel values.
            const __m128 g = _mm_loadu_ps(gain + x + 4 * group);
            results[3 * group + 0] = _mm_cvtps_epi32(_mm_mul_ps(values[3 * group + 0], _mm_shuffle_ps(g, g, _MM_SHUFFLE(1, 0, 0, 0))));
            results[3 * group + 1] = _mm_cvtps_epi32(_mm_mul_ps(values[3 * group + 1], _mm_shuffle_ps(g, g, _MM_SHUFFLE(2, 2, 1, 1))));
            results[3 * group + 2] = _mm_cvtps_epi32(_mm_mul_ps(values[3 * group + 2], _mm_shuffle_ps(g, g, _MM_SHUFFLE(3, 3, 3, 2))));
        }
        for (int i = 0; i < 6; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), saturated(results[2 * i], results[2 * i + 1]));
    }
    for (; x < cols; ++x, in += 3, out += 3)
        for (int c = 0; c < 3; ++c) out[c] = cv::saturate_cast<std::uint8_t>(static_cast<float>(in[c]) * gain[x]);
}

}  // namespace

cv::Mat gainsAtSize(const cv::Mat& grid, cv::Size size) {
    if (grid.empty() || grid.type() != CV_32FC1) return {};
    if (grid.size() == size) return grid.clone();
    cv::Mat resized;
    cv::resize(grid, resized, size, 0, 0, cv::INTER_LINEAR);
    return resized;
}

void applyGainsToSigned(const cv::Mat& image, const cv::Mat& gains, cv::Mat& out) {
    if (image.type() != CV_8UC3 || gains.type() != CV_32FC1 || gains.size() != image.size())
        throw std::invalid_argument("applyGainsToSigned: a CV_8UC3 image and CV_32FC1 gains of its size");
    out.create(image.size(), CV_16SC3);
    for (int y = 0; y < image.rows; ++y)
        gainRow(image.ptr<std::uint8_t>(y), gains.ptr<float>(y), out.ptr<std::int16_t>(y), image.cols);
}

}  // namespace tavk::utilities::stitching
