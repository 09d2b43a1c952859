/*
 * Extracts sparse keypoints with unit-length descriptors from three network outputs, matches two
 * such results, and packs the matches into a tracking message. Detection turns keypoint logits
 * into a full-resolution probability map, takes its local maxima, ranks them by map and heatmap
 * values sampled at the same spot, and interpolates a descriptor for each one. Matching keeps
 * pairs in which each side is the other's best partner. Keypoints, scores and descriptors are
 * stored in step, with descriptors flattened to a fixed number of values per keypoint, and the
 * matching code reads them by that layout.
 */
#include "tavk/beta/utilities/XFeatUtils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tavk/beta/utilities/IndexOrdering.hpp"
#include "tavk/pipeline/datatype/NNDataXtensor.hpp"

namespace tavk::beta::utilities::XFeatUtils {

namespace {

// Norms below this are taken as this: an all-zero descriptor stays zero instead of NaN.
constexpr float kFloatNormFloor = 1e-12f;
constexpr double kNormFloor = 1e-12;
// Targets compared side by side in matching.
constexpr std::size_t kMatchTile = 256;

// An overflow becomes the largest value, which no vector's size can equal, so the shape test fails
// instead of passing on a wrapped product. A later factor of 0 still gives 0, the true product.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// Asks for the tensor in NCHW order and copies it out flat; the other functions rely on that order
// when they compute channel and cell offsets.
XFeatTensor readTensor(const NNData& data, const std::string& name) {
    const auto array = data.getTensor<float>(name, TensorInfo::StorageOrder::NCHW, true);
    XFeatTensor tensor;
    tensor.values.assign(array.begin(), array.end());
    for (const auto size : array.shape()) tensor.shape.push_back(size);
    return tensor;
}

// The window maximum: a NaN, once met, stays.
inline float windowMax(float current, float value) {
    // A plain comparison with NaN is false, so without this line the next number could not be told
    // from a real maximum.
    if (std::isnan(current)) return current;
    return std::isnan(value) || value > current ? value : current;
}

// Candidates of the score map: positions equal to the maximum of their 5 × 5 window (outside
// positions count as 0) and above 0.05, row-major.
std::vector<std::pair<std::uint64_t, std::uint64_t>> localMaxima(const std::vector<float>& map, std::uint64_t height,
                                                                 std::uint64_t width) {
    const auto at = [&](std::int64_t r, std::int64_t c) -> float {
        if (r < 0 || c < 0 || r >= static_cast<std::int64_t>(height) || c >= static_cast<std::int64_t>(width)) return 0.0f;
        return map[static_cast<std::uint64_t>(r) * width + static_cast<std::uint64_t>(c)];
    };
    // The maximum is associative, so rows then columns give the 5 × 5 window.
    std::vector<float> across(map.size());
    // First pass: the maximum over five columns, stored for each cell. The second pass takes the
    // maximum of five such results vertically, so a cell needs 10 comparisons instead of 25.
    for (std::uint64_t r = 0; r < height; ++r) {
        for (std::uint64_t c = 0; c < width; ++c) {
            float m = -std::numeric_limits<float>::infinity();
            for (std::int64_t d = -2; d <= 2; ++d) m = windowMax(m, at(static_cast<std::int64_t>(r), static_cast<std::int64_t>(c) + d));
            across[r * width + c] = m;
        }
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> candidates;
    for (std::uint64_t r = 0; r < height; ++r) {
        for (std::uint64_t c = 0; c < width; ++c) {
            float m = -std::numeric_limits<float>::infinity();
            for (std::int64_t d = -2; d <= 2; ++d) {
                const std::int64_t row = static_cast<std::int64_t>(r) + d;
                // A row outside the map would hold only zeros, so its horizontal maximum is 0 and
                // needs no lookup.
                m = windowMax(m, row < 0 || row >= static_cast<std::int64_t>(height) ? 0.0f
                                                                                      : across[static_cast<std::uint64_t>(row) * width + c]);
            }
            const float value = map[r * width + c];
            // NaN equals nothing, so a NaN in the window rules out its centre. Equal neighbours
            // both pass, so a flat peak gives several candidates. Pairs are stored as x, y,
            // although the scan goes by row.
            if (value == m && value > 0.05f) candidates.emplace_back(c, r);
        }
    }
    return candidates;
}

// Per-cell softmax over every keypoint channel, spread into the full-resolution map of the first
// 64 channels. The cell maximum is subtracted first, so large logits do not overflow.
std::vector<float> keypointProbabilities(const XFeatTensor& keypoints, std::uint64_t& height, std::uint64_t& width) {
    // Reads the first 64 channels without a check, so the tensor must have been validated for at
    // least 64. Height and width are outputs: each cell becomes 8 x 8 map pixels.
    const std::uint64_t channels = keypoints.shape[1];
    const std::uint64_t cellsHigh = keypoints.shape[2];
    const std::uint64_t cellsWide = keypoints.shape[3];
    const std::uint64_t cells = cellsHigh * cellsWide;
    height = cellsHigh * 8;
    width = cellsWide * 8;
    std::vector<float> map(height * width);
    std::vector<float> exps(channels);
    for (std::uint64_t q = 0; q < cells; ++q) {
        float largest = -std::numeric_limits<float>::infinity();
        // std::max passes over a NaN here, but the NaN still enters the sum below. The whole cell
        // then becomes NaN and yields no candidates.
        for (std::uint64_t k = 0; k < channels; ++k) largest = std::max(largest, keypoints.values[k * cells + q]);
        float sum = 0.0f;
        for (std::uint64_t k = 0; k < channels; ++k) {
            exps[k] = std::exp(keypoints.values[k * cells + q] - largest);
            // The sum covers all channels, including any after the 64th. Those take their share of
            // the probability without being written to the map.
            sum += exps[k];
        }
        // With 80 cells per row, cell 83 is row 1, column 3, so its block starts at map row 8,
        // column 24.
        const std::uint64_t row = (q / cellsWide) * 8;
        const std::uint64_t column = (q % cellsWide) * 8;
        // The channel number runs row by row through the block: channel 13 lands one row down and
        // five columns to the right.
        for (std::uint64_t k = 0; k < 64; ++k) map[(row + k / 8) * width + column + k % 8] = exps[k] / sum;
    }
    return map;
}

// The descriptor map scaled to unit length over the channels at every cell.
std::vector<float> normalizedFeatures(const XFeatTensor& feats) {
    // Works one channel plane at a time, in memory order, collecting the sum of squares per cell
    // before dividing.
    const std::uint64_t channels = feats.shape[1];
    const std::uint64_t cells = feats.shape[2] * feats.shape[3];
    std::vector<float> squares(cells, 0.0f);
    for (std::uint64_t c = 0; c < channels; ++c)
        for (std::uint64_t p = 0; p < cells; ++p) squares[p] += feats.values[c * cells + p] * feats.values[c * cells + p];
    // From here on the array holds norms instead of sums of squares.
    for (auto& s : squares) s = std::max(std::sqrt(s), kFloatNormFloor);
    std::vector<float> normalized(feats.values.size());
    for (std::uint64_t c = 0; c < channels; ++c)
        for (std::uint64_t p = 0; p < cells; ++p) normalized[c * cells + p] = feats.values[c * cells + p] / squares[p];
    return normalized;
}

// The upper-left neighbour of a sampling point and the weights of the four neighbours. In the
// weight names the first digit is the x step and the second the y step, so w01 belongs to (x0, y0
// + 1).
struct Corners {
    std::int64_t x0, y0;
    double w00, w01, w10, w11;
};

// Each weight is the area opposite its neighbour, and together they make 1: the point (2.25, 3.5)
// gives x0 = 2, y0 = 3 and weights 0.375, 0.375, 0.125, 0.125.
Corners cornersOf(double ix, double iy) {
    Corners k{};
    // Floor is needed because a plain cast rounds towards zero: -0.5 must give -1, or the weights
    // would leave the range 0 to 1.
    k.x0 = static_cast<std::int64_t>(std::floor(ix));
    k.y0 = static_cast<std::int64_t>(std::floor(iy));
    const double x1 = static_cast<double>(k.x0 + 1);
    const double y1 = static_cast<double>(k.y0 + 1);
    k.w00 = (x1 - ix) * (y1 - iy);
    k.w01 = (x1 - ix) * (iy - static_cast<double>(k.y0));
    k.w10 = (ix - static_cast<double>(k.x0)) * (y1 - iy);
    k.w11 = (ix - static_cast<double>(k.x0)) * (iy - static_cast<double>(k.y0));
    return k;
}

// Neighbours outside the plane count as 0 but keep their weight, so samples fade towards the
// border. The corners are passed in ready-made so that one set can serve every channel of a
// descriptor.
double sampleAt(const float* plane, std::uint64_t height, std::uint64_t width, const Corners& k) {
    const auto s = [&](std::int64_t x, std::int64_t y) -> double {
        if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(width) || y >= static_cast<std::int64_t>(height)) return 0.0;
        return plane[static_cast<std::uint64_t>(y) * width + static_cast<std::uint64_t>(x)];
    };
    return s(k.x0, k.y0) * k.w00 + s(k.x0, k.y0 + 1) * k.w01 + s(k.x0 + 1, k.y0) * k.w10 + s(k.x0 + 1, k.y0 + 1) * k.w11;
}

// Similarities of `rows` references (row-major, d values each) with `tile` neighbouring
// targets of the transposed target matrix, into rows of `stride` sums. Each sum runs in
// descriptor order; only targets (and four references) are taken side by side, in registers,
// so a wider vector unit (chosen at run time) gives the same sums.
__attribute__((always_inline)) inline void similarityBlockBody(const double* references, std::size_t rows,
                                                               std::size_t d, const double* byDimension,
                                                               std::size_t targets, std::size_t tile,
                                                               std::size_t stride, double* sums) {
    constexpr std::size_t kRefs = 4;
    constexpr std::size_t kTargets = 8;
    std::size_t r = 0;
    // Main part: blocks of 4 references by 8 targets, 32 sums at a time. The loops after it handle
    // leftover targets of a block and then leftover references.
    for (; r + kRefs <= rows; r += kRefs) {
        std::size_t t = 0;
        for (; t + kTargets <= tile; t += kTargets) {
            double acc[kRefs][kTargets] = {};
            for (std::size_t k = 0; k < d; ++k) {
                // Values of dimension k for all targets lie next to each other, so consecutive
                // dimensions are targets entries apart even though just a tile of them is used.
                const double* column = byDimension + k * targets + t;
                for (std::size_t i = 0; i < kRefs; ++i) {
                    const double q = references[(r + i) * d + k];
                    for (std::size_t j = 0; j < kTargets; ++j) acc[i][j] += q * column[j];
                }
            }
            // Results go to rows of stride sums, so a narrow last tile leaves the end of each row
            // unwritten.
            for (std::size_t i = 0; i < kRefs; ++i)
                for (std::size_t j = 0; j < kTargets; ++j) sums[(r + i) * stride + t + j] = acc[i][j];
        }
        // Leftover targets, fewer than 8, are summed one at a time over the same k order as in the
        // block.
        for (; t < tile; ++t) {
            for (std::size_t i = 0; i < kRefs; ++i) {
                double acc = 0.0;
                for (std::size_t k = 0; k < d; ++k) acc += references[(r + i) * d + k] * byDimension[k * targets + t];
                sums[(r + i) * stride + t] = acc;
            }
        }
    }
    // Up to three leftover references, done without blocking. The target index restarts at 0
    // because no target has been handled for these rows.
    for (; r < rows; ++r) {
        for (std::size_t t = 0; t < tile; ++t) {
            double acc = 0.0;
            for (std::size_t k = 0; k < d; ++k) acc += references[r * d + k] * byDimension[k * targets + t];
            sums[r * stride + t] = acc;
        }
    }
}

// The same loop built for AVX2 and for the baseline; the choice is a plain run-time check
// rather than a compiler-made resolver, which runs during relocation and breaks binaries
// instrumented by ThreadSanitizer.
__attribute__((target("avx2"))) void similarityBlockAvx2(const double* references, std::size_t rows, std::size_t d,
                                                         const double* byDimension, std::size_t targets,
                                                         std::size_t tile, std::size_t stride, double* sums) {
    // The body is forced inline, so it is compiled with this function's AVX2 setting. As an
    // ordinary call it would keep the baseline instructions.
    similarityBlockBody(references, rows, d, byDimension, targets, tile, stride, sums);
}

void similarityBlockPlain(const double* references, std::size_t rows, std::size_t d, const double* byDimension,
                          std::size_t targets, std::size_t tile, std::size_t stride, double* sums) {
    similarityBlockBody(references, rows, d, byDimension, targets, tile, stride, sums);
}

void similarityBlock(const double* references, std::size_t rows, std::size_t d, const double* byDimension,
                     std::size_t targets, std::size_t tile, std::size_t stride, double* sums) {
    // The processor is asked once, at the first call, and the answer is kept; C++ makes this
    // initialisation thread-safe. The AVX2 build must not run on a processor without it, where its
    // instructions are illegal.
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    if (hasAvx2) similarityBlockAvx2(references, rows, d, byDimension, targets, tile, stride, sums);
    else similarityBlockPlain(references, rows, d, byDimension, targets, tile, stride, sums);
}

}  // namespace

// Copies the three tensors without checking their shapes; detectAndCompute does that before it
// uses them.
XFeatTensors extractXFeatTensors(const NNData& data, const std::string& featsName, const std::string& keypointsName,
                                 const std::string& heatmapsName) {
    XFeatTensors tensors;
    tensors.feats = readTensor(data, featsName);
    tensors.keypoints = readTensor(data, keypointsName);
    tensors.heatmaps = readTensor(data, heatmapsName);
    return tensors;
}

void validateXFeatTensor(const XFeatTensor& tensor, const std::string& name, std::uint64_t minChannels,
                         std::uint64_t maxChannels) {
    const auto& shape = tensor.shape;
    // The number of dimensions comes first, since every later test indexes the shape up to its
    // fourth entry.
    if (shape.size() != 4) {
        throw std::runtime_error(
            fmt::format("XFeat: expected a 4D (batch, channels, height, width) {} tensor, got {} dimensions.", name, shape.size()));
    }
    if (shape[0] != 1) {
        throw std::runtime_error(fmt::format("XFeat: expected a {} tensor with batch size 1, got batch size {}.", name, shape[0]));
    }
    if (shape[1] < minChannels || shape[1] > maxChannels) {
        throw std::runtime_error(fmt::format("XFeat: expected a {} tensor with {} to {} channels, got {} channels.", name,
                                             minChannels, maxChannels, shape[1]));
    }
    // Batch size is already known to be 1, so the product of the other three must equal the number
    // of values. A dimension of 0 passes when the tensor is empty.
    if (saturatingProduct(saturatingProduct(shape[1], shape[2]), shape[3]) != tensor.values.size()) {
        throw std::runtime_error(fmt::format("XFeat: cannot interpret {} {} tensor values as shape ({}, {}, {}, {}).",
                                             tensor.values.size(), name, shape[0], shape[1], shape[2], shape[3]));
    }
}

double sampleBilinear(const float* plane, std::uint64_t height, std::uint64_t width, double gx, double gy) {
    // Coordinates run from -1 to 1 between the outer edges of the plane, not between pixel
    // centres: with width 4, gx = 0 gives 1.5 and gx = -1 gives -0.5, half a pixel outside. Both
    // axes use the same formula.
    const double ix = ((gx + 1.0) * static_cast<double>(width) - 1.0) * 0.5;
    const double iy = ((gy + 1.0) * static_cast<double>(height) - 1.0) * 0.5;
    return sampleAt(plane, height, width, cornersOf(ix, iy));
}

// Returns no value when the map has no local maximum above the limit. If there are candidates but
// all are rejected later, the caller gets a result with no keypoints instead, so both cases need
// handling.
std::optional<XFeatResult> detectAndCompute(const XFeatTensor& feats, const XFeatTensor& keypoints,
                                            const XFeatTensor& heatmaps, double scaleX, double scaleY,
                                            std::uint32_t inputWidth, std::uint32_t inputHeight, std::int32_t maxKeypoints) {
    constexpr std::uint64_t any = std::numeric_limits<std::uint64_t>::max();
    // The checks must come first: the helpers below index the shapes and compute offsets from them
    // without looking at the number of values.
    validateXFeatTensor(feats, "feats", 1, any);
    validateXFeatTensor(keypoints, "keypoints", 64, any);
    validateXFeatTensor(heatmaps, "heatmaps", 1, 1);

    const auto normalized = normalizedFeatures(feats);
    std::uint64_t mapHeight = 0;
    std::uint64_t mapWidth = 0;
    const auto map = keypointProbabilities(keypoints, mapHeight, mapWidth);
    const auto candidates = localMaxima(map, mapHeight, mapWidth);
    if (candidates.empty()) return std::nullopt;

    // Divisor that maps pixel 0 to -1 and the last input pixel to 1: with an input width of 640, x
    // = 639 gives 2 * 639 / 639 - 1 = 1.
    const double lastColumn = static_cast<double>(static_cast<std::uint32_t>(inputWidth - 1));
    const double lastRow = static_cast<double>(static_cast<std::uint32_t>(inputHeight - 1));
    std::vector<float> scores(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto [x, y] = candidates[i];
        // A candidate at the origin gets a negative score, so the positive-score test below leaves
        // it out.
        if (x == 0 && y == 0) {
            scores[i] = -1.0f;
            continue;
        }
        const double gx = 2.0 * static_cast<double>(x) / lastColumn - 1.0;
        const double gy = 2.0 * static_cast<double>(y) / lastRow - 1.0;
        // Both planes are sampled at the same normalised position, so the heatmap may have a
        // different resolution from the probability map. Either factor near 0 pulls the score
        // down.
        scores[i] = static_cast<float>(sampleBilinear(heatmaps.values.data(), heatmaps.shape[2], heatmaps.shape[3], gx, gy) *
                                       sampleBilinear(map.data(), mapHeight, mapWidth, gx, gy));
    }
    const auto order = MLSDUtils::argsortDescending(scores);
    const auto count = static_cast<std::int64_t>(candidates.size());
    // A negative limit drops that many from the end of the ranking: 10 candidates with -3 leave 7.
    // A limit beyond the count takes all of them, and 0 takes none.
    const std::int64_t considered =
        maxKeypoints >= 0 ? std::min<std::int64_t>(maxKeypoints, count) : std::max<std::int64_t>(count + maxKeypoints, 0);

    XFeatResult result;
    const std::uint64_t channels = feats.shape[1];
    const std::uint64_t featHeight = feats.shape[2];
    const std::uint64_t featWidth = feats.shape[3];
    const std::uint64_t cells = featHeight * featWidth;
    result.descriptorSize = channels;
    std::vector<double> descriptor(channels);
    for (std::int64_t n = 0; n < considered; ++n) {
        const auto i = static_cast<std::size_t>(order[static_cast<std::size_t>(n)]);
        // Also rejects NaN. Skipped candidates are not replaced by lower-ranked ones, so the
        // result can be shorter than the limit.
        if (!(scores[i] > 0.0f)) continue;
        const auto [x, y] = candidates[i];
        // Unlike the score sampling above, this position is computed in float. The -1 and +1 below
        // are written out because each step rounds; simplifying them could change the last bits
        // and with them the descriptor.
        const float fx = static_cast<float>(x) / static_cast<float>(lastColumn);
        const float fy = static_cast<float>(y) / static_cast<float>(lastRow);
        // Same mapping as in sampleBilinear: x = 320 with last column 639 and 80 feature columns
        // gives about 39.56.
        const float ix = ((2.0f * fx - 1.0f + 1.0f) * static_cast<float>(featWidth) - 1.0f) * 0.5f;
        const float iy = ((2.0f * fy - 1.0f + 1.0f) * static_cast<float>(featHeight) - 1.0f) * 0.5f;
        // The corners depend on the position alone, so they are computed once and reused for each
        // channel.
        const Corners corners = cornersOf(ix, iy);
        double squares = 0.0;
        for (std::uint64_t c = 0; c < channels; ++c) {
            // Channel planes lie one after another, each cells values long.
            descriptor[c] = sampleAt(normalized.data() + c * cells, featHeight, featWidth, corners);
            squares += descriptor[c] * descriptor[c];
        }
        // A NaN anywhere in the descriptor would take part in every comparison: leave the keypoint out.
        if (std::isnan(squares)) continue;
        // A blend of unit vectors that point in different directions is shorter than 1, so the
        // descriptor has to be scaled again after sampling.
        const double norm = std::max(std::sqrt(squares), kNormFloor);
        // Scales from map pixels to the caller's coordinates: x = 100 with scaleX 1.5 becomes 150.
        // All the rejections lie above this line, which keeps keypoints, scores and descriptors in
        // step.
        result.keypoints.emplace_back(static_cast<float>(static_cast<double>(x) * scaleX),
                                      static_cast<float>(static_cast<double>(y) * scaleY));
        result.scores.push_back(scores[i]);
        for (const double value : descriptor) result.descriptors.push_back(value / norm);
    }
    return result;
}

// Finds mutual best matches by dot product, which for unit-length descriptors is the cosine of the
// angle between them. Pairs come out in the order of the reference keypoints. Throws if either
// side has no keypoints or the descriptor sizes differ.
MatchedPoints matchResults(const XFeatResult& reference, const XFeatResult& target, double minSimilarity) {
    const std::size_t references = reference.keypoints.size();
    const std::size_t targets = target.keypoints.size();
    if (references == 0 || targets == 0) {
        throw std::runtime_error(fmt::format(
            "XFeat: cannot match results with no keypoints, got {} reference keypoints and {} target keypoints.", references,
            targets));
    }
    if (reference.descriptorSize != target.descriptorSize) {
        throw std::runtime_error(fmt::format("XFeat: cannot match results with different descriptor sizes, got {} and {}.",
                                             reference.descriptorSize, target.descriptorSize));
    }
    const std::size_t d = reference.descriptorSize;
    // Targets transposed, so the inner loop runs over neighbouring targets, each sum still in
    // descriptor order. Only the best of each row and column is kept, not the whole matrix.
    std::vector<double> byDimension(d * targets);
    // With 1000 targets, value 2 of target 5 moves to position 2 * 1000 + 5 = 2005.
    for (std::size_t t = 0; t < targets; ++t)
        for (std::size_t k = 0; k < d; ++k) byDimension[k * targets + t] = target.descriptors[t * d + k];

    constexpr std::size_t kTile = kMatchTile;
    constexpr std::size_t kRows = 8;
    // Starting value for the maxima. The found flags are kept separately, so that a similarity of
    // minus infinity still counts as a comparison made.
    constexpr double none = -std::numeric_limits<double>::infinity();
    std::vector<std::size_t> rowBest(references, 0);
    std::vector<double> rowMax(references, none);
    std::vector<bool> rowFound(references, false);
    std::vector<std::size_t> columnBest(targets, 0);
    std::vector<double> columnMax(targets, none);
    std::vector<bool> columnFound(targets, false);
    // One buffer for 8 references by 256 targets, overwritten for every block, so the results must
    // be consumed before the next call.
    std::vector<double> sums(kRows * kTile);
    for (std::size_t t0 = 0; t0 < targets; t0 += kTile) {
        // The last tile may be narrower: 600 targets give tiles of 256, 256 and 88. The row stride
        // passed below stays kTile in all cases.
        const std::size_t tile = std::min(kTile, targets - t0);
        for (std::size_t r0 = 0; r0 < references; r0 += kRows) {
            const std::size_t rows = std::min(kRows, references - r0);
            // Adding t0 shifts the start within every dimension's row, because the distance
            // between rows is still the full number of targets.
            similarityBlock(reference.descriptors.data() + r0 * d, rows, d, byDimension.data() + t0, targets, tile, kTile,
                            sums.data());
            // A NaN similarity never wins: one bad descriptor must not capture the matches.
            for (std::size_t rr = 0; rr < rows; ++rr) {
                const std::size_t r = r0 + rr;
                const double* row = sums.data() + rr * kTile;
                for (std::size_t t = 0; t < tile; ++t) {
                    const double s = row[t];
                    if (std::isnan(s)) continue;
                    // The comparison is strict and targets are visited in rising order for a given
                    // reference, so a tie goes to the lowest target index.
                    if (!rowFound[r] || s > rowMax[r]) {
                        rowFound[r] = true;
                        rowMax[r] = s;
                        rowBest[r] = t0 + t;
                    }
                    // Columns follow the same rule: within a tile the references rise, so a tie
                    // goes to the lowest reference index.
                    if (!columnFound[t0 + t] || s > columnMax[t0 + t]) {
                        columnFound[t0 + t] = true;
                        columnMax[t0 + t] = s;
                        columnBest[t0 + t] = r;
                    }
                }
            }
        }
    }
    MatchedPoints matches;
    for (std::size_t r = 0; r < references; ++r) {
        // No usable similarity was found for this reference, so rowBest still holds its initial 0
        // and must not be read as target 0.
        if (!rowFound[r]) continue;
        const std::size_t t = rowBest[r];
        // If reference 0 prefers target 2 but target 2 prefers reference 5, reference 0 gets no
        // match. This also means that no target appears in more than one pair.
        if (!columnFound[t] || columnBest[t] != r) continue;
        // A limit of 0 or less switches the test off, so even pairs with negative similarity can
        // match. Otherwise the similarity must be strictly greater.
        if (minSimilarity > 0.0 && !(rowMax[r] > minSimilarity)) continue;
        matches.referencePoints.push_back(reference.keypoints[r]);
        matches.targetPoints.push_back(target.keypoints[t]);
    }
    return matches;
}

// Writes each match as two neighbouring features with the same id, the reference point with age 0
// and the target point with age 1. Match 3 becomes entries 6 and 7, both with id 3.
std::shared_ptr<TrackedFeatures> createTrackedFeaturesMessage(const MatchedPoints& matches) {
    // The loop indexes both lists by the first one's length, so unequal lists must be refused
    // before it.
    if (matches.referencePoints.size() != matches.targetPoints.size()) {
        throw std::runtime_error("The number of reference points and target points should be the same.");
    }
    auto message = std::make_shared<TrackedFeatures>();
    message->trackedFeatures.reserve(2 * matches.referencePoints.size());
    for (std::size_t i = 0; i < matches.referencePoints.size(); ++i) {
        for (const std::uint32_t age : {0u, 1u}) {
            const auto& point = age == 0 ? matches.referencePoints[i] : matches.targetPoints[i];
            TrackedFeature feature;
            feature.position.x = point.first;
            feature.position.y = point.second;
            // The id is the position in this match list, so it starts again from 0 in every
            // message and does not identify a point across messages.
            feature.id = static_cast<std::uint32_t>(i);
            feature.age = age;
            message->trackedFeatures.push_back(feature);
        }
    }
    return message;
}

}  // namespace tavk::beta::utilities::XFeatUtils
