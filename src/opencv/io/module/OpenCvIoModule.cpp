// The module that links OpenCV's file, video and window modules for the library, which loads it
// on first use. Each entry is the OpenCV call it names and nothing more.
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "opencv/io/OpenCvIoTable.hpp"

namespace {

using namespace tavk::opencv_io;

// The caller owns the raw pointer and must hand it back to destroyCapture. A source that cannot be
// opened is reported by captureIsOpened, not by a null pointer.
cv::VideoCapture* openCaptureFile(const std::string& path, int api) { return new cv::VideoCapture(path, api); }
cv::VideoCapture* openCaptureDevice(int index, int api) { return new cv::VideoCapture(index, api); }
bool captureIsOpened(const cv::VideoCapture& capture) { return capture.isOpened(); }
bool captureRead(cv::VideoCapture& capture, cv::Mat& image) { return capture.read(image); }
double captureGet(const cv::VideoCapture& capture, int property) { return capture.get(property); }
bool captureSet(cv::VideoCapture& capture, int property, double value) { return capture.set(property, value); }
// The table header only forward-declares the class, so the delete has to sit here, where the full
// type and its destructor are visible.
void destroyCapture(cv::VideoCapture* capture) { delete capture; }

cv::VideoWriter* openWriter(const std::string& path, int api, int fourcc, double fps, cv::Size size, bool color) {
    return new cv::VideoWriter(path, api, fourcc, fps, size, color);
}
bool writerIsOpened(const cv::VideoWriter& writer) { return writer.isOpened(); }
void writerWrite(cv::VideoWriter& writer, const cv::Mat& image) { writer.write(image); }
void destroyWriter(cv::VideoWriter* writer) { delete writer; }

bool encodeImage(const std::string& extension, const cv::Mat& image, std::vector<std::uint8_t>& out,
                 const std::vector<int>& params) {
    return cv::imencode(extension, image, out, params);
}
void showImage(const std::string& window, const cv::Mat& image) { cv::imshow(window, image); }
// OpenCV handles window events inside this call, so an image passed to showImage may not appear
// until it runs. A delay of 0 waits for a key without limit.
int waitKey(int delayMs) { return cv::waitKey(delayMs); }

}  // namespace

// C linkage keeps the symbol name unmangled, so it matches the string in OPEN_CV_IO_ENTRY; default
// visibility exports it even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const OpenCvIoTable* tarvikOpenCvIoTable() {
    // Values are matched to the struct's fields by position. The pointer types all differ, so
    // swapping two entries fails to compile, but one left off the end would silently become null.
    static const OpenCvIoTable table{OPEN_CV_IO_TABLE_VERSION,
                                     &openCaptureFile,
                                     &openCaptureDevice,
                                     &captureIsOpened,
                                     &captureRead,
                                     &captureGet,
                                     &captureSet,
                                     &destroyCapture,
                                     &openWriter,
                                     &writerIsOpened,
                                     &writerWrite,
                                     &destroyWriter,
                                     &encodeImage,
                                     &showImage,
                                     &waitKey};
    return &table;
}
