#pragma once
// The calls into OpenCV's file, video and window modules, as the loadable module that links
// them hands them to the library. Both sides are built together from this header; the version
// tells a stale module from a current one.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace cv {
class VideoCapture;
class VideoWriter;
}  // namespace cv

namespace tavk::opencv_io {

inline constexpr std::uint32_t OPEN_CV_IO_TABLE_VERSION = 1;
inline constexpr const char* OPEN_CV_IO_MODULE = "libtarvik-opencv-io.so";
inline constexpr const char* OPEN_CV_IO_ENTRY = "tarvikOpenCvIoTable";

struct OpenCvIoTable {
    std::uint32_t version;
    cv::VideoCapture* (*openCaptureFile)(const std::string& path, int api);
    cv::VideoCapture* (*openCaptureDevice)(int index, int api);
    bool (*captureIsOpened)(const cv::VideoCapture& capture);
    bool (*captureRead)(cv::VideoCapture& capture, cv::Mat& image);
    double (*captureGet)(const cv::VideoCapture& capture, int property);
    bool (*captureSet)(cv::VideoCapture& capture, int property, double value);
    void (*destroyCapture)(cv::VideoCapture* capture);
    cv::VideoWriter* (*openWriter)(const std::string& path, int api, int fourcc, double fps, cv::Size size,
                                   bool color);
    bool (*writerIsOpened)(const cv::VideoWriter& writer);
    void (*writerWrite)(cv::VideoWriter& writer, const cv::Mat& image);
    void (*destroyWriter)(cv::VideoWriter* writer);
    bool (*encodeImage)(const std::string& extension, const cv::Mat& image, std::vector<std::uint8_t>& out,
                        const std::vector<int>& params);
    void (*showImage)(const std::string& window, const cv::Mat& image);
    int (*waitKey)(int delayMs);
};

using OpenCvIoEntry = const OpenCvIoTable* (*)();

}  // namespace tavk::opencv_io
