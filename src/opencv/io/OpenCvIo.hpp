#pragma once

#include "utility/InternalApi.hpp"
// OpenCV's image files, video files and cameras, and desktop windows. Those modules bring about
// a hundred libraries with them (GDAL, GStreamer, Qt), whose loading and symbol binding cost
// every process a third of a second at start, so they are not linked: the first call here loads
// the module that links them (libtarvik-opencv-io.so, next to the library), and a process that
// never records video, encodes a JPEG or opens a window never loads them at all.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace cv {
class VideoCapture;
class VideoWriter;
}  // namespace cv

namespace tavk::opencv_io {

struct TAVK_INTERNAL_API CaptureDeleter {
    void operator()(cv::VideoCapture* capture) const;
};
struct TAVK_INTERNAL_API WriterDeleter {
    void operator()(cv::VideoWriter* writer) const;
};
/// Closed and freed by the module that made it.
using Capture = std::unique_ptr<cv::VideoCapture, CaptureDeleter>;
using Writer = std::unique_ptr<cv::VideoWriter, WriterDeleter>;

/// A capture of a video file or a camera; check isOpened. OpenCV's own errors propagate.
/// Every call throws std::runtime_error naming the module when it cannot be loaded.
TAVK_INTERNAL_API Capture openCapture(const std::string& path, int api);
TAVK_INTERNAL_API Capture openCapture(int cameraIndex, int api);
TAVK_INTERNAL_API bool isOpened(const cv::VideoCapture& capture);
TAVK_INTERNAL_API bool read(cv::VideoCapture& capture, cv::Mat& image);
TAVK_INTERNAL_API double get(const cv::VideoCapture& capture, int property);
TAVK_INTERNAL_API bool set(cv::VideoCapture& capture, int property, double value);

TAVK_INTERNAL_API Writer openWriter(const std::string& path, int api, int fourcc, double fps, cv::Size size, bool color);
TAVK_INTERNAL_API bool isOpened(const cv::VideoWriter& writer);
TAVK_INTERNAL_API void write(cv::VideoWriter& writer, const cv::Mat& image);
/// cv::VideoWriter::fourcc, computed here so that naming a codec loads nothing.
constexpr int fourcc(char c1, char c2, char c3, char c4) {
    return (c1 & 255) + ((c2 & 255) << 8) + ((c3 & 255) << 16) + ((c4 & 255) << 24);
}

/// cv::imencode.
TAVK_INTERNAL_API bool encodeImage(const std::string& extension, const cv::Mat& image, std::vector<std::uint8_t>& out,
                 const std::vector<int>& params = {});
/// cv::imshow and cv::waitKey.
TAVK_INTERNAL_API void showImage(const std::string& window, const cv::Mat& image);
TAVK_INTERNAL_API int waitKey(int delayMs);

}  // namespace tavk::opencv_io
