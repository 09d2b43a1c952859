/*
 * Crops, resizes and binarises masks held as flat row-major buffers. Boxes are given as centre and
 * size, and one shared interval test decides which cells they cover. The logit path combines a
 * sigmoid, that box test and a threshold at mask resolution, and resizes to the output size last.
 * Cropping changes the caller's buffer, while the resizing functions return a new one.
 */
#include "tavk/beta/utilities/MaskUtils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavk::beta::utilities::MaskUtils {

// Both forms are equal in exact arithmetic, but each calls exp only on a value that is not
// positive, so the exponential never overflows. NaN takes the second path and stays NaN.
float sigmoid(float x) {
    if (x >= 0.0f) return 1.0f / (std::exp(-x) + 1.0f);
    const float e = std::exp(x);
    return e / (e + 1.0f);
}

namespace {
void requireShape(std::size_t size, std::uint64_t height, std::uint64_t width) {
    if (size != height * width) {
        throw std::runtime_error(fmt::format("Mask size {} does not match the mask shape ({}, {}).", size, height, width));
    }
}

// Whether row or column i lies in [centre - extent/2, centre + extent/2).
bool inside(std::uint64_t i, double centre, double extent) {
    // A centre of 5 with extent 4 covers 3, 4, 5 and 6. The open upper end means boxes that touch
    // do not share a cell, and an extent of 0 covers nothing.
    const auto v = static_cast<double>(i);
    return centre - extent * 0.5 <= v && v < centre + extent * 0.5;
}

template <class T>
std::vector<T> resize(const std::vector<T>& mask, std::uint64_t sourceHeight, std::uint64_t sourceWidth,
                      std::uint64_t targetHeight, std::uint64_t targetWidth) {
    if (sourceHeight == 0 || sourceWidth == 0) {
        throw std::runtime_error("Nearest-neighbor resize requires a non-empty source mask.");
    }
    requireShape(mask.size(), sourceHeight, sourceWidth);
    std::vector<T> out(targetHeight * targetWidth);
    // Returning here for an empty target keeps the step computation below from dividing by zero.
    if (out.empty()) return out;
    // The step is how far the source moves per target column. Going from 4 to 8 columns it is 0.5,
    // which reads columns 0, 0, 1, 1, 2, 2, 3, 3; going from 8 to 4 it is 2.
    const double columnStep = 1.0 / (static_cast<double>(targetWidth) / static_cast<double>(sourceWidth));
    const double rowStep = 1.0 / (static_cast<double>(targetHeight) / static_cast<double>(sourceHeight));
    // Source columns are worked out once and reused for every row.
    std::vector<std::uint64_t> columns(targetWidth);
    for (std::uint64_t j = 0; j < targetWidth; ++j) {
        // The minimum keeps a product that rounds up from reaching one past the last source
        // column.
        columns[j] = std::min(sourceWidth - 1, static_cast<std::uint64_t>(std::floor(static_cast<double>(j) * columnStep)));
    }
    for (std::uint64_t i = 0; i < targetHeight; ++i) {
        const std::uint64_t row =
            std::min(sourceHeight - 1, static_cast<std::uint64_t>(std::floor(static_cast<double>(i) * rowStep)));
        const T* source = mask.data() + row * sourceWidth;
        T* target = out.data() + i * targetWidth;
        for (std::uint64_t j = 0; j < targetWidth; ++j) target[j] = source[columns[j]];
    }
    return out;
}
}  // namespace

// The box is centre x, centre y, width and height in mask cells, not in relative units.
void cropMask(std::vector<float>& mask, std::uint64_t height, std::uint64_t width, const std::array<double, 4>& box) {
    requireShape(mask.size(), height, width);
    for (std::uint64_t i = 0; i < height; ++i) {
        const bool rowInside = inside(i, box[1], box[3]);
        for (std::uint64_t j = 0; j < width; ++j) {
            // Cells outside are multiplied by 0 rather than overwritten, so a NaN there remains
            // NaN.
            mask[i * width + j] *= rowInside && inside(j, box[0], box[2]) ? 1.0f : 0.0f;
        }
    }
}

// Both overloads go through the same template, so a byte mask and a float mask of equal shape
// sample the same cells.
std::vector<std::uint8_t> resizeNearest(const std::vector<std::uint8_t>& mask, std::uint64_t sourceHeight,
                                        std::uint64_t sourceWidth, std::uint64_t targetHeight,
                                        std::uint64_t targetWidth) {
    return resize(mask, sourceHeight, sourceWidth, targetHeight, targetWidth);
}

std::vector<float> resizeNearest(const std::vector<float>& mask, std::uint64_t sourceHeight, std::uint64_t sourceWidth,
                                 std::uint64_t targetHeight, std::uint64_t targetWidth) {
    return resize(mask, sourceHeight, sourceWidth, targetHeight, targetWidth);
}

std::vector<std::uint8_t> processSingleMaskRfdetr(std::span<const float> logits, std::uint64_t maskHeight,
                                                  std::uint64_t maskWidth, float threshold,
                                                  const std::array<float, 4>& box, std::uint64_t outputHeight,
                                                  std::uint64_t outputWidth) {
    if (logits.size() != maskHeight * maskWidth) {
        throw std::runtime_error(fmt::format("RF-DETR mask logits size {} does not match the mask shape ({}, {}).",
                                             logits.size(), maskHeight, maskWidth));
    }
    if (maskHeight == 0 || maskWidth == 0) {
        throw std::runtime_error("RF-DETR mask logits should have a non-empty (H, W) shape.");
    }
    const double h = static_cast<double>(maskHeight);
    const double w = static_cast<double>(maskWidth);
    // This box is relative to the image, unlike the one cropMask takes, so it is first scaled to
    // mask cells: 0.5 on a mask 108 wide becomes 54.
    const double cx = box[0] * w;
    const double cy = box[1] * h;
    const double bw = static_cast<double>(box[2]) * w;
    const double bh = static_cast<double>(box[3]) * h;
    std::vector<std::uint8_t> binary(logits.size());
    for (std::uint64_t i = 0; i < maskHeight; ++i) {
        const bool rowInside = inside(i, cy, bh);
        for (std::uint64_t j = 0; j < maskWidth; ++j) {
            const float probability = sigmoid(logits[i * maskWidth + j]) * (rowInside && inside(j, cx, bw) ? 1.0f : 0.0f);
            // The comparison is strict: a logit of 0 gives exactly 0.5 and stays 0 under a
            // threshold of 0.5.
            binary[i * maskWidth + j] = probability > threshold ? 1 : 0;
        }
    }
    // Resizing comes after thresholding, and nearest-neighbour sampling only copies cells, so the
    // output still holds just 0 and 1.
    return resizeNearest(binary, maskHeight, maskWidth, outputHeight, outputWidth);
}

}  // namespace tavk::beta::utilities::MaskUtils
