#pragma once
// Fakes and fixtures of the desktop host-node tests: a window layer that records what is shown
// and hands out scripted keys, and short MJPG clips to stand in for a camera.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "pipeline/node/host/DesktopWindows.hpp"

namespace tavk::test {

class FakeWindows : public node::host::WindowLayer {
public:
    void attach() override {
        std::lock_guard lock(mutex);
        ++attached;
    }
    void detach() override {}
    void show(const std::string& window, const cv::Mat& image) override {
        std::lock_guard lock(mutex);
        shown[window].push_back(image.clone());
    }
    int pollKey(const std::string&) override {
        std::lock_guard lock(mutex);
        if (keys.empty()) return -1;
        const int key = keys.front();
        keys.pop_front();
        return key;
    }

    void pressKey(int key) {
        std::lock_guard lock(mutex);
        keys.push_back(key);
    }
    std::vector<cv::Mat> images(const std::string& window) {
        std::lock_guard lock(mutex);
        return shown[window];
    }
    /// Waits up to 10 s for `count` images in `window`.
    bool waitForImages(const std::string& window, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (images(window).size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::mutex mutex;
    int attached = 0;
    std::map<std::string, std::vector<cv::Mat>> shown;
    std::deque<int> keys;
};

/// Colour of clip frame `i`: distinct flat BGR colours.
inline cv::Scalar clipColour(int i) {
    return cv::Scalar(40 + 50 * (i % 4), 200 - 30 * (i % 5), 90 + 20 * (i % 7));
}

/// Writes an MJPG AVI of `frames` flat-coloured frames of the given size.
inline void writeClip(const std::filesystem::path& path, int frames, cv::Size size) {
    cv::VideoWriter writer(path.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, size);
    if (!writer.isOpened()) throw std::runtime_error("cannot write " + path.string());
    for (int i = 0; i < frames; ++i) writer.write(cv::Mat(size, CV_8UC3, clipColour(i)));
}

/// Makes HostCamera read `path` through FFmpeg in place of camera 0.
inline void captureFromFile(const std::filesystem::path& path) {
    node::host::setCaptureOpener([path] { return opencv_io::openCapture(path.string(), cv::CAP_FFMPEG); });
}

/// Restores every seam of the host nodes when the test ends.
struct HostSeamsReset {
    ~HostSeamsReset() {
        node::host::setWindowLayer(nullptr);
        node::host::setHostClock(nullptr);
        node::host::setCaptureOpener(nullptr);
    }
};

/// Waits up to 10 s for `condition`.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tavk::test
