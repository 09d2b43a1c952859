/*
 * Answers questions about a segmentation mask that stores one label index per byte: where an index
 * occurs, which indices occur, how often, and where the centre of one lies. The functions keep no
 * state and read the mask through a span, so the caller's bytes must outlive the call. packRows()
 * removes row padding, which the others do not know about, as they treat the bytes as contiguous.
 */
#include "pipeline/datatype/LabelMask.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavk::detail {

std::vector<std::uint8_t> maskByIndex(std::span<const std::uint8_t> bytes, std::uint8_t index) {
    std::vector<std::uint8_t> out(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i] == index ? 1 : 0;
    return out;
}

// Marks every byte value in a 256-entry table, then reads the table upwards, so the result is
// ascending and free of duplicates. The loop stops before BACKGROUND_LABEL, which keeps the
// background out of the list.
std::vector<std::uint8_t> uniqueIndices(std::span<const std::uint8_t> bytes) {
    std::array<bool, 256> seen{};
    for (const auto b : bytes) seen[b] = true;
    std::vector<std::uint8_t> out;
    for (int v = 0; v < BACKGROUND_LABEL; ++v)
        if (seen[v]) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

std::uint64_t countEqual(std::span<const std::uint8_t> bytes, std::uint8_t index) {
    std::uint64_t count = 0;
    for (const auto b : bytes) count += b == index ? 1 : 0;
    return count;
}

std::optional<Point2f> centroid(std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height,
                                std::uint8_t index) {
    // A zero width or height would lead to a division by zero in the final step.
    if (bytes.empty() || height == 0 || width == 0) return std::nullopt;
    std::uint64_t count = 0;
    std::uint64_t sumX = 0;
    std::uint64_t sumY = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint64_t rowStart = y * width;
        if (rowStart >= bytes.size()) break;
        // A mask shorter than width * height is accepted: its last row may be partial, and rows
        // past the end are skipped by the break above.
        const std::uint64_t rowLength = std::min<std::uint64_t>(width, bytes.size() - rowStart);
        const std::uint8_t* row = bytes.data() + rowStart;
        std::uint64_t rowCount = 0;
        std::uint64_t rowSumX = 0;
        for (std::uint64_t x = 0; x < rowLength; ++x) {
            const std::uint64_t hit = row[x] == index ? 1 : 0;
            rowCount += hit;
            rowSumX += hit * x;
        }
        count += rowCount;
        sumX += rowSumX;
        // All hits of a row share the same y, so one multiplication per row replaces an addition
        // per pixel.
        sumY += rowCount * y;
    }
    if (count == 0) return std::nullopt;
    // The mean is taken in float before the division by the size, as receivers expect.
    const float meanX = static_cast<float>(sumX) / static_cast<float>(count);
    const float meanY = static_cast<float>(sumY) / static_cast<float>(count);
    // For a 4 x 2 mask with hits at (1,0) and (3,1), count is 2, sumX 4 and sumY 1; the means 2
    // and 0.5 become (0.5, 0.25).
    return Point2f(meanX / static_cast<float>(width), meanY / static_cast<float>(height), true);
}

std::vector<std::uint8_t> packRows(std::span<const std::uint8_t> data, std::size_t width, std::size_t height,
                                   std::size_t stride) {
    std::vector<std::uint8_t> out(width * height);
    // Row r starts at r * stride in the source and at r * width in the result. The source must
    // hold width bytes from each row start, since memcpy checks nothing.
    for (std::size_t r = 0; r < height; ++r) std::memcpy(out.data() + r * width, data.data() + r * stride, width);
    return out;
}

void throwMaskSizeMismatch(std::uint64_t required, std::uint64_t actual) {
    throw std::runtime_error("Segmentation mask data size does not match the expected size, required " +
                             std::to_string(required) + ", actual " + std::to_string(actual) + ".");
}

}  // namespace tavk::detail
