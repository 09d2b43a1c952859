#include "opencv/io/OpenCvIo.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

#include "opencv/io/OpenCvIoTable.hpp"

namespace tavk::opencv_io {
namespace {

struct LoadedModule {
    const OpenCvIoTable* table = nullptr;
    std::string error;
};

/// The module beside this library first (a build tree, an installed prefix), then wherever the
/// loader's search path finds it.
LoadedModule loadModule() {
    std::vector<std::string> candidates;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&loadModule), &self) != 0 && self.dli_fname != nullptr) {
        candidates.push_back((std::filesystem::path(self.dli_fname).parent_path() / OPEN_CV_IO_MODULE).string());
    }
    candidates.emplace_back(OPEN_CV_IO_MODULE);
    std::string reasons;
    for (const auto& candidate : candidates) {
        // Never closed: OpenCV's back-ends keep threads and registrations for the process's life.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            reasons += std::string(reasons.empty() ? "" : "; ") + (reason != nullptr ? reason : candidate);
            continue;
        }
        const auto entry = reinterpret_cast<OpenCvIoEntry>(dlsym(handle, OPEN_CV_IO_ENTRY));
        const OpenCvIoTable* table = entry != nullptr ? entry() : nullptr;
        if (table == nullptr || table->version != OPEN_CV_IO_TABLE_VERSION) {
            reasons += std::string(reasons.empty() ? "" : "; ") + candidate + " is not this library's version";
            continue;
        }
        return {table, {}};
    }
    return {nullptr, "OpenCV's image, video and window support could not be loaded (" + reasons + ")"};
}

const OpenCvIoTable& module() {
    static const LoadedModule loaded = loadModule();
    if (loaded.table == nullptr) throw std::runtime_error(loaded.error);
    return *loaded.table;
}

}  // namespace

void CaptureDeleter::operator()(cv::VideoCapture* capture) const {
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
