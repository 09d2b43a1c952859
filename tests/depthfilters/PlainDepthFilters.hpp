/*
 * Smooths and fills a single-channel depth image in place, treating zero as a missing measurement.
 * The spatial routine carries a neighbour's value along each row in both directions, then down and
 * up the columns, and keeps nothing between calls. The temporal one compares each pixel with a
 * stored value and an eight-frame record of validity, so one object serves one stream and frames
 * must be given to it in order. Both blend in float and convert back through the same clamping
 * helper, but only the spatial blend adds a half first, so one rounds and the other truncates.
 */
#pragma once
// The spatial and temporal filters one pixel at a time, in the plainest form: the reference the
// library's vector loops must match byte for byte.

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "tavk/pipeline/datatype/FilterParams.hpp"

namespace plainfilters {

namespace params = tavk::filters::params;

template <class T>
T saturated(float v) {
    // Written as a negation so that NaN also gives 0; casting NaN or an out-of-range float to an
    // integer is undefined. The final cast drops the fraction, so 7.9 becomes 7.
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

template <class T>
void spatial(cv::Mat& image, const params::SpatialFilter& p) {
    const float a = p.alpha;
    // A wider integer is reduced modulo 256 here, so 300 acts as 44.
    const int d = static_cast<std::uint8_t>(p.delta);
    const int radius = p.holeFillingRadius;
    const int w = image.cols;
    const auto blend = [&](T x, T y) {
        // Alpha weights the second argument, so the order of arguments matters. With alpha 0.5, 10
        // and 13 give 5 + 6.5 + 0.5 = 12.
        return saturated<T>((1.0f - a) * static_cast<float>(x) + a * static_cast<float>(y) + 0.5f);
    };
    for (int i = 0; i < p.numIterations; ++i) {
        for (int r = 0; r < image.rows; ++r) {
            T* row = image.ptr<T>(r);
            T x = row[0];
            int counter = 0;
            // Each step reads the left pixel as already filtered, so the scan cannot be reordered.
            // It stops before the last column, which the backward scan only reads as its start.
            for (int u = 1; u <= w - 2; ++u) {
                T y = row[u];
                if (x != 0 && y != 0) {
                    counter = 0;
                    const int diff = std::abs(static_cast<int>(y) - static_cast<int>(x));
                    if (diff >= 1 && diff <= d) row[u] = y = blend(x, y);
                } else if (x != 0 && radius != 0 && ++counter < radius) {
                    // The counter is raised before the test, so a radius of 3 fills two pixels.
                    // Only two adjacent valid pixels reset it: in 5 5 0 0 0 7 0 the first two
                    // zeros become 5, the third stays, and the zero after the lone 7 stays too.
                    row[u] = y = x;
                }
                x = y;
            }
            x = row[w - 1];
            counter = 0;
            for (int u = w - 2; u >= 0; --u) {
                T y = row[u];
                // A pixel of 1 counts as a hole in this direction and can be overwritten by its
                // right neighbour; the forward scan treats it as valid.
                if (x != 0 && y > 1) {
                    counter = 0;
                    if (std::abs(static_cast<int>(x) - static_cast<int>(y)) <= d) row[u] = y = blend(x, y);
                } else if (x != 0 && radius != 0 && ++counter < radius) {
                    row[u] = y = x;
                }
                x = y;
            }
        }
        if (image.rows < 2) continue;
        for (int r = 0; r + 1 < image.rows; ++r) {
            const T* above = image.ptr<T>(r);
            T* below = image.ptr<T>(r + 1);
            // There is no zero test going down, so with alpha 0.5 and delta 20 a hole below a 10
            // becomes 5. The bound is strict, while the row scans accept a difference equal to
            // delta.
            for (int c = 0; c < w; ++c)
                if (std::abs(static_cast<int>(above[c]) - static_cast<int>(below[c])) < d)
                    below[c] = blend(above[c], below[c]);
        }
        for (int r = image.rows - 2; r >= 0; --r) {
            T* current = image.ptr<T>(r);
            const T* below = image.ptr<T>(r + 1);
            for (int c = 0; c < w; ++c) {
                const T y = current[c];
                const T x = below[c];
                if (y != 0 && x != 0 && std::abs(static_cast<int>(y) - static_cast<int>(x)) < d)
                    current[c] = blend(x, y);
            }
        }
    }
}

/// Whether a history byte (bit 7 the previous frame, bit 0 eight frames back) meets the rule.
inline bool meetsRule(int mode, std::uint8_t bits) {
    const auto count = [&](unsigned mask) { return std::popcount(static_cast<unsigned>(bits) & mask); };
    // Modes 2 to 7 pair a window of recent frames with a minimum count. For bits 0x28, mode 3 sees
    // one valid frame in its four and fails, while mode 4 sees two in eight and passes.
    switch (mode) {
        case 1:
            return bits == 0xFF;
        case 2:
            return count(0xE0) >= 2;
        case 3:
            return count(0xF0) >= 2;
        case 4:
            return count(0xFF) >= 2;
        case 5:
            return count(0xC0) >= 1;
        case 6:
            return count(0xF8) >= 1;
        case 7:
            return count(0xFF) >= 1;
        case 8:
            return true;
        default:
            return false;
    }
}

/// The temporal filter over frames of one size and type, from a fresh start.
template <class T>
class Temporal {
public:
    explicit Temporal(const params::TemporalFilter& p) : p(p) {}

    void process(cv::Mat& image) {
        const std::size_t n = image.total();
        // The first frame fixes the size of the state; later frames must have the same pixel
        // count, because the running index is not checked against it.
        if (last.empty()) {
            last.assign(n, 0);
            history.assign(n, 0);
        }
        const auto bit = static_cast<std::uint8_t>(1u << index);
        const int d = static_cast<std::uint8_t>(p.delta);
        const int mode = static_cast<std::uint8_t>(p.persistencyMode);
        std::size_t i = 0;
        for (int r = 0; r < image.rows; ++r) {
            T* row = image.ptr<T>(r);
            for (int u = 0; u < image.cols; ++u, ++i) {
                const T c = row[u];
                const T previous = last[i];
                std::uint8_t& h = history[i];
                if (c == 0) {
                    // Slot index still holds the frame eight back, so rotating by index brings
                    // that to bit 0 and the previous frame to bit 7. The rule must therefore be
                    // read before the bit is cleared below. The stored value survives the hole for
                    // later frames.
                    if (previous != 0 && meetsRule(mode, std::rotr(h, index))) row[u] = previous;
                    h = static_cast<std::uint8_t>(h & ~bit);
                } else if (previous != 0 && std::abs(static_cast<int>(c) - static_cast<int>(previous)) < d) {
                    h = static_cast<std::uint8_t>(h | bit);
                    // No half is added: 100 and 103 at alpha 0.5 give 101.5, stored as 101.
                    row[u] = last[i] =
                        saturated<T>(static_cast<float>(previous) * (1.0f - p.alpha) + static_cast<float>(c) * p.alpha);
                } else {
                    // A jump of delta or more, or a first valid value, replaces the stored value
                    // and forgets the earlier validity record.
                    last[i] = c;
                    h = bit;
                }
            }
        }
        index = (index + 1) % 8;
    }

private:
    params::TemporalFilter p;
    int index = 0;
    std::vector<T> last;
    std::vector<std::uint8_t> history;
};

}  // namespace plainfilters
