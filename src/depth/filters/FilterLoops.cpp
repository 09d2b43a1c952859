#include "depth/filters/FilterLoops.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <immintrin.h>

// GCC's generic vectors in the processor's own width: 32 bytes in the AVX2 forms, 16 (SSE2)
// otherwise, chosen once at run time. This file compiles with -ffp-contract=off
// (src/CMakeLists.txt): a fused multiply-add would round the blends differently.

// The helpers taking and returning vectors are always inlined: no call passes one, so the
// warning that their calling convention differs between instruction sets does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tavk::impl::loops {
namespace {

#define TAVK_LOOP inline __attribute__((always_inline))

// Vector types by length in bytes, each spelled out: GCC ignores a vector size that depends on
// a template's parameter.
template <class T, int Bytes>
struct VectorOf;
#define TAVK_VECTOR_OF(T, BYTES)                            \
    template <>                                             \
    struct VectorOf<T, BYTES> {                             \
        using Type = T __attribute__((vector_size(BYTES))); \
    }
TAVK_VECTOR_OF(std::int32_t, 16);
TAVK_VECTOR_OF(std::int32_t, 32);
TAVK_VECTOR_OF(float, 16);
TAVK_VECTOR_OF(float, 32);
TAVK_VECTOR_OF(std::uint16_t, 8);
TAVK_VECTOR_OF(std::uint16_t, 16);
TAVK_VECTOR_OF(std::uint8_t, 4);
TAVK_VECTOR_OF(std::uint8_t, 8);
#undef TAVK_VECTOR_OF

/// The vector types of one width (bytes of an int vector) and pixel type.
template <int Bytes, class T>
struct Vectors {
    static constexpr int LANES = Bytes / 4;
    using Ints = typename VectorOf<std::int32_t, Bytes>::Type;
    using Floats = typename VectorOf<float, Bytes>::Type;
    using Narrow = typename VectorOf<T, static_cast<int>(sizeof(T)) * LANES>::Type;
    static_assert(sizeof(Ints) == Bytes && sizeof(Narrow) == LANES * sizeof(T));

    static TAVK_LOOP Ints load(const T* p) {
        Narrow narrow;
        std::memcpy(&narrow, p, sizeof narrow);
        return __builtin_convertvector(narrow, Ints);
    }
    // `count` of LANES pixels (the rest of the lanes 0).
    static TAVK_LOOP Ints load(const T* p, int count) {
        if (count == LANES) return load(p);
        T some[LANES] = {};
        for (int i = 0; i < count; ++i) some[i] = p[i];
        return load(some);
    }
    static TAVK_LOOP void store(T* p, const Ints& values) {
        const auto narrow = __builtin_convertvector(values, Narrow);
        std::memcpy(p, &narrow, sizeof narrow);
    }
    static TAVK_LOOP void store(T* p, const Ints& values, int count) {
        if (count == LANES) return store(p, values);
        T some[LANES];
        store(some, values);
        for (int i = 0; i < count; ++i) p[i] = some[i];
    }
    static TAVK_LOOP Ints absolute(const Ints& v) { return v < 0 ? -v : v; }
    static TAVK_LOOP bool anyLane(const Ints& mask) {
        std::uint64_t words[sizeof(Ints) / 8];
        std::memcpy(words, &mask, sizeof words);
        std::uint64_t any = 0;
        for (const auto w : words) any |= w;
        return any != 0;
    }
};

// One filter run's constants in every lane, and the arithmetic of one pixel on all lanes.
template <int Bytes, class T>
struct Lanes : Vectors<Bytes, T> {
    using V = Vectors<Bytes, T>;
    using typename V::Floats;
    using typename V::Ints;

    Floats keep;  // 1 - alpha
    Floats take;  // alpha
    Ints delta;
    Ints radius;
    Ints radiusSet;  // all ones when radius != 0

    Lanes(float alpha, int d, int r)
        : keep(Floats{} + (1.0f - alpha)),
          take(Floats{} + alpha),
          delta(Ints{} + d),
          radius(Ints{} + r),
          radiusSet(Ints{} + (r != 0 ? -1 : 0)) {}

    static TAVK_LOOP Floats floats(const Ints& v) { return __builtin_convertvector(v, Floats); }

    // The integer part of v, 0 for v <= 0 (or NaN) and the type's largest value from there up.
    static TAVK_LOOP Ints saturated(Floats v) {
        const Floats top = Floats{} + static_cast<float>(std::numeric_limits<T>::max());
        v = v > Floats{} ? v : Floats{};
        v = v < top ? v : top;
        return __builtin_convertvector(v, Ints);
    }

    // Integer part of (1 - a) x + a y + 0.5, saturated (the spatial filter's blend).
    TAVK_LOOP Ints blend(const Ints& x, const Ints& y) const {
        return saturated(keep * floats(x) + take * floats(y) + 0.5f);
    }

    // Integer part of previous (1 - a) + current a, saturated (the temporal filter's blend).
    TAVK_LOOP Ints weighted(const Ints& previous, const Ints& current) const {
        return saturated(floats(previous) * keep + floats(current) * take);
    }
};

// Vectors of lanes interleaved along a row: the steps of one row wait on each other, so
// several rows' steps go together to keep the processor busy.
constexpr int GROUP = 4;

// Left to right along each lane's row, blending neighbours that differ by 1..delta and filling
// holes from the left; then right to left, where a value of 1 counts as a hole too. `line`
// holds GROUP vectors per column.
template <int Bytes, class T>
TAVK_LOOP void alongRows(std::int32_t* line, int width, const Lanes<Bytes, T>& k) {
    using L = Lanes<Bytes, T>;
    using Ints = typename L::Ints;
    // Vector `at` of the line, read and written unaligned.
    const auto get = [line](std::size_t at) {
        Ints v;
        std::memcpy(&v, line + at * L::LANES, sizeof v);
        return v;
    };
    const auto put = [line](std::size_t at, const Ints& v) { std::memcpy(line + at * L::LANES, &v, sizeof v); };
    Ints x[GROUP], counter[GROUP];
    for (int g = 0; g < GROUP; ++g) {
        x[g] = get(g);
        counter[g] = Ints{};
    }
    for (int u = 1; u <= width - 2; ++u) {  // the last pixel is not visited
        const std::size_t column = static_cast<std::size_t>(u) * GROUP;
#pragma GCC unroll 4
        for (int g = 0; g < GROUP; ++g) {
            Ints y = get(column + g);
            const Ints xSet = x[g] != 0;
            const Ints both = xSet & (y != 0);
            const Ints diff = L::absolute(y - x[g]);
            const Ints blends = both & (diff >= 1) & (diff <= k.delta);
            const Ints counts = ~both & xSet & k.radiusSet;
            counter[g] = both ? Ints{} : counter[g] - counts;
            const Ints fills = counts & (counter[g] < k.radius);
            y = blends ? k.blend(x[g], y) : (fills ? x[g] : y);
            put(column + g, y);
            x[g] = y;
        }
    }
    for (int g = 0; g < GROUP; ++g) {
        x[g] = get(static_cast<std::size_t>(width - 1) * GROUP + g);
        counter[g] = Ints{};
    }
    for (int u = width - 2; u >= 0; --u) {
        const std::size_t column = static_cast<std::size_t>(u) * GROUP;
#pragma GCC unroll 4
        for (int g = 0; g < GROUP; ++g) {
            Ints y = get(column + g);
            const Ints xSet = x[g] != 0;
            const Ints valid = xSet & (y > 1);
            const Ints blends = valid & (L::absolute(x[g] - y) <= k.delta);
            const Ints counts = ~valid & xSet & k.radiusSet;
            counter[g] = valid ? Ints{} : counter[g] - counts;
            const Ints fills = counts & (counter[g] < k.radius);
            y = blends ? k.blend(x[g], y) : (fills ? x[g] : y);
            put(column + g, y);
            x[g] = y;
        }
    }
}

// AVX2, 16-bit pixels, a block of 32 whole rows: eight rows by eight columns at a time through
// an 8 x 8 transpose of 32-bit values. `pixels` holds the block's row pointers. The two copies
// are called, not inlined: the pass that calls them is compiled for every instruction set.
#define TAVK_AVX2_LOOP inline __attribute__((always_inline, target("avx2")))

TAVK_AVX2_LOOP void transpose8(__m256i (&v)[8]) {
    __m256i t[8], s[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(v[i], v[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(v[i], v[i + 1]);
    }
    for (int h = 0; h < 8; h += 4) {
        s[h] = _mm256_unpacklo_epi64(t[h], t[h + 2]);
        s[h + 1] = _mm256_unpackhi_epi64(t[h], t[h + 2]);
        s[h + 2] = _mm256_unpacklo_epi64(t[h + 1], t[h + 3]);
        s[h + 3] = _mm256_unpackhi_epi64(t[h + 1], t[h + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm256_permute2x128_si256(s[i], s[i + 4], 0x20);
        v[i + 4] = _mm256_permute2x128_si256(s[i], s[i + 4], 0x31);
    }
}

// Columns 0..width rounded down to eight into the line; returns the first column left.
__attribute__((target("avx2"))) int wordsIntoLine(std::uint16_t* const* pixels, int width, std::int32_t* values) {
    int u = 0;
    for (; u + 8 <= width; u += 8) {
        for (int group = 0; group < 32; group += 8) {
            __m256i v[8];
            for (int i = 0; i < 8; ++i)
                v[i] = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels[group + i] + u)));
            transpose8(v);
            for (int j = 0; j < 8; ++j)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + static_cast<std::size_t>(u + j) * 32 + group), v[j]);
        }
    }
    return u;
}

// The line's columns back into the rows, as wordsIntoLine took them (values fit 16 bits).
__attribute__((target("avx2"))) int wordsFromLine(const std::int32_t* values, int width, std::uint16_t* const* pixels) {
    int u = 0;
    for (; u + 8 <= width; u += 8) {
        for (int group = 0; group < 32; group += 8) {
            __m256i v[8];
            for (int j = 0; j < 8; ++j)
                v[j] = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(values + static_cast<std::size_t>(u + j) * 32 + group));
            transpose8(v);
            for (int i = 0; i < 8; ++i) {
                const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v[i], v[i]), 0x08);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels[group + i] + u), _mm256_castsi256_si128(packed));
            }
        }
    }
    return u;
}

template <int Bytes, class T>
TAVK_LOOP void horizontalPass(const PixelRows<std::uint8_t>& rows, const SpatialSettings& s) {
    using L = Lanes<Bytes, T>;
    const L k(s.alpha, s.delta, s.radius);
    const int width = rows.width;
    constexpr int BLOCK = L::LANES * GROUP;  // rows per block
    // Column u of a block's rows side by side: row top + g * LANES + lane in lane `lane` of
    // vector u * GROUP + g; lanes past the last row hold zeros.
    std::vector<std::int32_t> line(static_cast<std::size_t>(width) * BLOCK);
    std::int32_t* values = line.data();
    const auto at = [&](int u, int row) { return static_cast<std::size_t>(u) * BLOCK + static_cast<std::size_t>(row); };
    // The copies in and out walk the line in order, a column of the block's rows at a time: row
    // by row, each write would land BLOCK values from the last, on a cache line of its own.
    T* pixels[BLOCK];
    for (int top = 0; top < rows.height; top += BLOCK) {
        const int count = std::min(BLOCK, rows.height - top);
        for (int row = 0; row < count; ++row) pixels[row] = rows.row<T>(top + row);
        constexpr bool words = Bytes == 32 && std::is_same_v<T, std::uint16_t>;
        int first = 0;
        if constexpr (words) {
            if (count == BLOCK) first = wordsIntoLine(pixels, width, values);
        }
        for (int u = first; u < width; ++u) {
            std::int32_t* column = values + at(u, 0);
            for (int row = 0; row < count; ++row) column[row] = pixels[row][u];
            for (int row = count; row < BLOCK; ++row) column[row] = 0;
        }
        alongRows<Bytes, T>(values, width, k);
        first = 0;
        if constexpr (words) {
            if (count == BLOCK) first = wordsFromLine(values, width, pixels);
        }
        for (int u = first; u < width; ++u) {
            const std::int32_t* column = values + at(u, 0);
            for (int row = 0; row < count; ++row) pixels[row][u] = static_cast<T>(column[row]);
        }
    }
}

template <int Bytes, class T>
TAVK_LOOP void verticalPass(const PixelRows<std::uint8_t>& rows, const SpatialSettings& s) {
    using L = Lanes<Bytes, T>;
    using Ints = typename L::Ints;
    const L k(s.alpha, s.delta, s.radius);
    const int width = rows.width;
    // Top to bottom: the lower pixel blends with the one above while they differ by less than delta.
    for (int r = 0; r + 1 < rows.height; ++r) {
        const T* above = rows.row<T>(r);
        T* below = rows.row<T>(r + 1);
        for (int c = 0; c < width; c += L::LANES) {
            const int n = std::min(L::LANES, width - c);
            const Ints a = L::load(above + c, n);
            const Ints b = L::load(below + c, n);
            L::store(below + c, L::absolute(a - b) < k.delta ? k.blend(a, b) : b, n);
        }
    }
    // Bottom to top, skipping holes.
    for (int r = rows.height - 2; r >= 0; --r) {
        T* current = rows.row<T>(r);
        const T* below = rows.row<T>(r + 1);
        for (int c = 0; c < width; c += L::LANES) {
            const int n = std::min(L::LANES, width - c);
            const Ints y = L::load(current + c, n);
            const Ints x = L::load(below + c, n);
            const Ints blends = (y != 0) & (x != 0) & (L::absolute(y - x) < k.delta);
            L::store(current + c, blends ? k.blend(x, y) : y, n);
        }
    }
}

template <int Bytes, class T>
TAVK_LOOP void temporalPass(const PixelRows<std::uint8_t>& rows, const TemporalState& s) {
    using L = Lanes<Bytes, T>;
    using Ints = typename L::Ints;
    using History = Vectors<Bytes, std::uint8_t>;
    const L k(s.alpha, s.delta, 0);
    const Ints mask = Ints{} + s.mask;
    const int width = rows.width;
    T* last = reinterpret_cast<T*>(s.last);
    for (int r = 0; r < rows.height; ++r) {
        T* p = rows.row<T>(r);
        const std::size_t start = static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
        for (int c = 0; c < width; c += L::LANES) {
            const int n = std::min(L::LANES, width - c);
            const std::size_t i = start + static_cast<std::size_t>(c);
            const Ints current = L::load(p + c, n);
            const Ints previous = L::load(last + i, n);
            const Ints history = History::load(s.history + i, n);
            const Ints hole = current == 0;
            const Ints close = ~hole & (previous != 0) & (L::absolute(current - previous) < k.delta);
            Ints out = close ? k.weighted(previous, current) : current;
            const Ints lastOut = hole ? previous : out;
            const Ints historyOut = hole ? (history & ~mask) : (close ? (history | mask) : mask);
            // A vanished pixel keeps its last value while its history meets the mode's rule.
            const Ints kept = hole & (previous != 0);
            if (L::anyLane(kept)) {
                for (int lane = 0; lane < n; ++lane) {
                    if (kept[lane] != 0 && (s.persistenceMap[history[lane]] & s.mask) != 0) out[lane] = previous[lane];
                }
            }
            L::store(p + c, out, n);
            L::store(last + i, lastOut, n);
            History::store(s.history + i, historyOut, n);
        }
    }
}

template <int Bytes>
TAVK_LOOP void horizontalOf(const PixelRows<std::uint8_t>& rows, int bytes, const SpatialSettings& settings) {
    if (bytes == 1) {
        horizontalPass<Bytes, std::uint8_t>(rows, settings);
    } else {
        horizontalPass<Bytes, std::uint16_t>(rows, settings);
    }
}

template <int Bytes>
TAVK_LOOP void verticalOf(const PixelRows<std::uint8_t>& rows, int bytes, const SpatialSettings& settings) {
    if (bytes == 1) {
        verticalPass<Bytes, std::uint8_t>(rows, settings);
    } else {
        verticalPass<Bytes, std::uint16_t>(rows, settings);
    }
}

template <int Bytes>
TAVK_LOOP void temporalOf(const PixelRows<std::uint8_t>& rows, int bytes, const TemporalState& state) {
    if (bytes == 1) {
        temporalPass<Bytes, std::uint8_t>(rows, state);
    } else {
        temporalPass<Bytes, std::uint16_t>(rows, state);
    }
}

__attribute__((target("avx2"))) void horizontalAvx2(const PixelRows<std::uint8_t>& rows, int bytes,
                                                    const SpatialSettings& settings) {
    horizontalOf<32>(rows, bytes, settings);
}
__attribute__((target("avx2"))) void verticalAvx2(const PixelRows<std::uint8_t>& rows, int bytes,
                                                  const SpatialSettings& settings) {
    verticalOf<32>(rows, bytes, settings);
}
__attribute__((target("avx2"))) void temporalAvx2(const PixelRows<std::uint8_t>& rows, int bytes,
                                                  const TemporalState& state) {
    temporalOf<32>(rows, bytes, state);
}

bool avx2(InstructionSet isa) {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && isa == InstructionSet::Best;
}

}  // namespace

void spatialHorizontal(const PixelRows<std::uint8_t>& rows, int bytes, const SpatialSettings& settings,
                       InstructionSet isa) {
    if (avx2(isa)) return horizontalAvx2(rows, bytes, settings);
    horizontalOf<16>(rows, bytes, settings);
}

void spatialVertical(const PixelRows<std::uint8_t>& rows, int bytes, const SpatialSettings& settings,
                     InstructionSet isa) {
    if (avx2(isa)) return verticalAvx2(rows, bytes, settings);
    verticalOf<16>(rows, bytes, settings);
}

void temporal(const PixelRows<std::uint8_t>& rows, int bytes, const TemporalState& state, InstructionSet isa) {
    if (avx2(isa)) return temporalAvx2(rows, bytes, state);
    temporalOf<16>(rows, bytes, state);
}

}  // namespace tavk::impl::loops
