/*
 * Forwards OpenCV file, camera, encoding and window calls through a table of function pointers
 * held by a loadable module. Each function reaches the table through module(), so whichever runs
 * first triggers the load. Captures and writers come back in unique_ptrs whose deleters use the
 * same table, so the module that allocated an object also frees it.
 */
#include "opencv/io/OpenCvIo.hpp"

#include "opencv/io/OpenCvIoTable.hpp"
#include "utility/module/LoadableModule.hpp"

namespace tavk::opencv_io {
namespace {

const OpenCvIoTable& module() {
    // The static is initialised once, even when several threads make the first call together. If
    // loading throws, it stays uninitialised and the next call tries again.
    static const utility::LoadedModule loaded = utility::loadModule(
        OPEN_CV_IO_MODULE, OPEN_CV_IO_ENTRY, OPEN_CV_IO_TABLE_VERSION, "OpenCV's image, video and window support");
    return loaded.get<OpenCvIoTable>();
}

}  // namespace

void CaptureDeleter::operator()(cv::VideoCapture* capture) const {
    // Deleting a null capture must not load the module just to do nothing.
    if (capture != nullptr) module().destroyCapture(capture);
}

void WriterDeleter::operator()(cv::VideoWriter* writer) const {
    if (writer != nullptr) module().destroyWriter(writer);
}

Capture openCapture(const std::string& path, int api) { return Capture(module().openCaptureFile(path, api)); }

Capture openCapture(int cameraIndex, int api) { return Capture(module().openCaptureDevice(cameraIndex, api)); }

bool isOpened(const cv::VideoCapture& capture) { return module().captureIsOpened(capture); }

bool read(cv::VideoCapture& capture, cv::Mat& image) { return module().captureRead(capture, image); }

double get(const cv::VideoCapture& capture, int property) { return module().captureGet(capture, property); }

bool set(cv::VideoCapture& capture, int property, double value) {
    return module().captureSet(capture, property, value);
}

Writer openWriter(const std::string& path, int api, int fourcc, double fps, cv::Size size, bool color) {
    return Writer(module().openWriter(path, api, fourcc, fps, size, color));
}

bool isOpened(const cv::VideoWriter& writer) { return module().writerIsOpened(writer); }

void write(cv::VideoWriter& writer, const cv::Mat& image) { module().writerWrite(writer, image); }

bool encodeImage(const std::string& extension, const cv::Mat& image, std::vector<std::uint8_t>& out,
                 const std::vector<int>& params) {
    return module().encodeImage(extension, image, out, params);
}

void showImage(const std::string& window, const cv::Mat& image) { module().showImage(window, image); }

int waitKey(int delayMs) { return module().waitKey(delayMs); }

}  // namespace tavk::opencv_io
