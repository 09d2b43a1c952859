#include "pipeline/datatype/detection/LabelMask.hpp"

#include "tavk/pipeline/datatype/ImgFrame.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

namespace tavk::detail {

namespace {

// The byte runs as 1 × n matrices, in pieces OpenCV can index with int.
template <class F>
void forEachRow(std::span<const std::uint8_t> bytes, F&& f) {
    constexpr std::size_t PIECE = 1u << 30;
    for (std::size_t offset = 0; offset < bytes.size(); offset += PIECE) {
        const auto length = static_cast<int>(std::min(PIECE, bytes.size() - offset));
        f(cv::Mat(1, length, CV_8UC1, const_cast<std::uint8_t*>(bytes.data() + offset)), offset);
    }
}

}  // namespace

std::vector<std::uint8_t> uniqueIndices(std::span<const std::uint8_t> bytes) {
    // The bytes are taken eight at a time from one load and split by shifts: reading them one by
    // one from memory between the table's stores ran at half the speed, each load waiting on the
    // stores before it. A word of one label repeated, all of whose bytes equal the first byte of
    // the word before (already marked), is skipped whole: a mask is mostly runs of one label.
    // Four tables break the chain of stores into one entry.
    std::array<std::array<std::uint8_t, 256>, 4> seen{};
    constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
    std::size_t i = 0;
    std::uint64_t run = 0;
    bool marked = false;  // whether `run` is a word whose byte has been marked
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if (marked && word == run) continue;
        seen[0][word & 0xff] = 1;
        seen[1][(word >> 8) & 0xff] = 1;
        seen[2][(word >> 16) & 0xff] = 1;
        seen[3][(word >> 24) & 0xff] = 1;
        seen[0][(word >> 32) & 0xff] = 1;
        seen[1][(word >> 40) & 0xff] = 1;
        seen[2][(word >> 48) & 0xff] = 1;
        seen[3][word >> 56] = 1;
        run = (word & 0xff) * kEveryByte;
        marked = true;
    }
    for (; i < bytes.size(); ++i) seen[0][bytes[i]] = 1;
    std::vector<std::uint8_t> out;
    for (int v = 0; v < BACKGROUND_LABEL; ++v)
        if (seen[0][v] | seen[1][v] | seen[2][v] | seen[3][v]) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

std::uint64_t countEqual(std::span<const std::uint8_t> bytes, std::uint8_t index) {
    std::uint64_t count = 0;
    cv::Mat hit;
    forEachRow(bytes, [&](const cv::Mat& row, std::size_t) {
        cv::compare(row, cv::Scalar(index), hit, cv::CMP_EQ);
        count += static_cast<std::uint64_t>(cv::countNonZero(hit));
    });
    return count;
}

std::optional<Point2f> centroid(std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height,
                                std::uint8_t index) {
    if (bytes.empty() || height == 0 || width == 0) return std::nullopt;
    std::uint64_t count = 0;
    std::uint64_t sumX = 0;
    std::uint64_t sumY = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint64_t rowStart = y * width;
        if (rowStart >= bytes.size()) break;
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
        sumY += rowCount * y;
    }
    if (count == 0) return std::nullopt;
    // The mean is taken in float before the division by the size, as receivers expect.
    const float meanX = static_cast<float>(sumX) / static_cast<float>(count);
    const float meanY = static_cast<float>(sumY) / static_cast<float>(count);
    return Point2f(meanX / static_cast<float>(width), meanY / static_cast<float>(height), true);
}

std::vector<std::uint8_t> packRows(std::span<const std::uint8_t> data, std::size_t width, std::size_t height,
                                   std::size_t stride) {
    std::vector<std::uint8_t> out(width * height);
    for (std::size_t r = 0; r < height; ++r) std::memcpy(out.data() + r * width, data.data() + r * stride, width);
    return out;
}

std::vector<std::uint8_t> frameMaskBytes(const ImgFrame& frame) {
    if (frame.getType() != ImgFrame::Type::GRAY8)
        throw std::runtime_error("SegmentationMask: ImgFrame type must be GRAY8");
    const std::uint64_t width = frame.getWidth();
    const std::uint64_t height = frame.getHeight();
    const std::uint64_t stride = frame.getStride();
    const auto data = frame.getData();
    if (stride == width) {
        if (data.size() != width * height)
            throw std::runtime_error("SegmentationMask: data size does not match width*height");
        return {data.begin(), data.end()};
    }
    if (stride < width || (height > 0 && data.size() < width + stride * (height - 1)))
        throw std::runtime_error("SegmentationMask: ImgFrame data size does not match width/height/stride");
    return packRows(data, width, height, stride);
}

void throwMaskSizeMismatch(std::uint64_t required, std::uint64_t actual) {
    throw std::runtime_error("Segmentation mask data size does not match the expected size, required " +
                             std::to_string(required) + ", actual " + std::to_string(actual) + ".");
}

}  // namespace tavk::detail
