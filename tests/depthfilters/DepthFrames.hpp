#pragma once
// Small RAW8/RAW16 frames for the depth filter tests: built from pixel rows or an OpenCV
// matrix, optionally with padded rows, and read back as pixels.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace depthframes {

using tavk::ImgFrame;
using Type = ImgFrame::Type;
constexpr std::uint8_t PAD = 0xAB;

/// A frame of `image` (CV_8UC1 for RAW8, CV_16UC1 otherwise); `padBytes` extra bytes per row
/// hold PAD.
inline std::shared_ptr<ImgFrame> frameOf(const cv::Mat& image, Type type, std::uint32_t padBytes = 0) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(type);
    frame->setSize(static_cast<std::uint32_t>(image.cols), static_cast<std::uint32_t>(image.rows));
    const std::size_t row = image.cols * image.elemSize();
    const std::size_t stride = row + padBytes;
    frame->setStride(static_cast<std::uint32_t>(stride));
    std::vector<std::uint8_t> bytes(stride * image.rows, PAD);
    for (int r = 0; r < image.rows; ++r) std::memcpy(bytes.data() + r * stride, image.ptr(r), row);
    frame->setData(std::move(bytes));
    return frame;
}

/// One frame from rows of pixel values.
inline std::shared_ptr<ImgFrame> frameOf(const std::vector<std::vector<int>>& rows, Type type, std::uint32_t padBytes = 0) {
    cv::Mat image(static_cast<int>(rows.size()), static_cast<int>(rows.at(0).size()), type == Type::RAW8 ? CV_8UC1 : CV_16UC1);
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c) {
            if (type == Type::RAW8) {
                image.at<std::uint8_t>(r, c) = static_cast<std::uint8_t>(rows[r][c]);
            } else {
                image.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(rows[r][c]);
            }
        }
    return frameOf(image, type, padBytes);
}

/// The frame's pixels (rows of width, read through its stride) as a packed matrix.
inline cv::Mat pixelsOf(const ImgFrame& frame) {
    const int type = frame.getType() == Type::RAW8 ? CV_8UC1 : CV_16UC1;
    const cv::Mat view(static_cast<int>(frame.getHeight()), static_cast<int>(frame.getWidth()), type,
                       const_cast<std::uint8_t*>(frame.getData().data()), frame.getStride());
    return view.clone();
}

inline std::vector<std::vector<int>> rowsOf(const ImgFrame& frame) {
    const cv::Mat pixels = pixelsOf(frame);
    std::vector<std::vector<int>> rows(pixels.rows, std::vector<int>(pixels.cols));
    for (int r = 0; r < pixels.rows; ++r)
        for (int c = 0; c < pixels.cols; ++c)
            rows[r][c] = pixels.depth() == CV_8U ? pixels.at<std::uint8_t>(r, c) : pixels.at<std::uint16_t>(r, c);
    return rows;
}

/// Whether every padding byte still holds PAD.
inline bool paddingKept(const ImgFrame& frame) {
    const std::size_t row = frame.getWidth() * (frame.getType() == Type::RAW8 ? 1 : 2);
    const auto data = frame.getData();
    for (std::size_t r = 0; r < frame.getHeight(); ++r)
        for (std::size_t b = row; b < frame.getStride(); ++b)
            if (data[r * frame.getStride() + b] != PAD) return false;
    return true;
}

inline bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

inline std::vector<std::uint8_t> bytesOf(const std::shared_ptr<ImgFrame>& frame) {
    if (!frame) return {};
    const auto span = frame->getData();
    return {span.begin(), span.end()};
}

}  // namespace depthframes
