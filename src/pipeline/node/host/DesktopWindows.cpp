// The process-wide GUI thread that owns every OpenCV window, and the seams of the host nodes.
#include "pipeline/node/host/DesktopWindows.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <opencv2/videoio.hpp>

namespace tavk::node::host {
namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

/// Runs every window call on its own thread. The thread lives as long as the process; while no
/// node uses windows it sleeps outside OpenCV, so process exit never finds it inside the GUI.
class DesktopWindows : public WindowLayer {
public:
    void attach() override {
        if (!hasDisplay()) {
            throw std::runtime_error(
                "No desktop display to show windows on (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset)");
        }
        std::lock_guard lock(mutex);
        ++users;
        if (!started) {
            std::thread([this] { loop(); }).detach();
            started = true;
        }
        wake.notify_all();
    }

    /// The last user leaves only once the GUI thread is out of OpenCV, so that a process
    /// ending afterwards never finds it inside the window system.
    void detach() override {
        std::unique_lock lock(mutex);
        if (users > 0) --users;
        if (users > 0) return;
        pending.clear();
        idle.wait(lock, [&] { return !busy || users > 0; });
    }

    void show(const std::string& window, const cv::Mat& image) override {
        std::lock_guard lock(mutex);
        pending[window] = image;  // only the newest image of a window is worth drawing
        keys.try_emplace(window);
        wake.notify_all();
    }

    int pollKey(const std::string& window) override {
        std::lock_guard lock(mutex);
        auto& queue = keys[window];
        if (queue.empty()) return -1;
        const int key = queue.front();
        queue.pop_front();
        return key;
    }

private:
    void loop() {
        bool anyWindow = false;
        for (;;) {
            std::map<std::string, cv::Mat> batch;
            {
                std::unique_lock lock(mutex);
                busy = false;
                idle.notify_all();
                wake.wait(lock, [&] { return users > 0 && (!pending.empty() || anyWindow); });
                busy = true;
                batch.swap(pending);
            }
            for (const auto& [window, image] : batch) opencv_io::showImage(window, image);
            anyWindow = anyWindow || !batch.empty();
            const int key = opencv_io::waitKey(5);
            if (key < 0) continue;
            std::lock_guard lock(mutex);
            for (auto& [window, queue] : keys) queue.push_back(key);
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    bool started = false;
    bool busy = false;
    int users = 0;
    std::map<std::string, cv::Mat> pending;
    std::map<std::string, std::deque<int>> keys;
};

struct Seams {
    std::mutex mutex;
    std::shared_ptr<WindowLayer> windows;
    Clock clock;
    CaptureOpener opener;
};

Seams& seams() {
    static Seams instance;
    return instance;
}

std::shared_ptr<WindowLayer> desktopWindows() {
    // Never destroyed: its detached thread may still be parked on it at exit.
    static auto* instance = new std::shared_ptr<WindowLayer>(std::make_shared<DesktopWindows>());
    return *instance;
}

}  // namespace

std::shared_ptr<WindowLayer> windowLayer() {
    {
        std::lock_guard lock(seams().mutex);
        if (seams().windows) return seams().windows;
    }
    return desktopWindows();
}

void setWindowLayer(std::shared_ptr<WindowLayer> layer) {
    std::lock_guard lock(seams().mutex);
    seams().windows = std::move(layer);
}

std::chrono::steady_clock::time_point hostNow() {
    Clock clock;
    {
        std::lock_guard lock(seams().mutex);
        clock = seams().clock;
    }
    return clock ? clock() : std::chrono::steady_clock::now();
}

void setHostClock(Clock clock) {
    std::lock_guard lock(seams().mutex);
    seams().clock = std::move(clock);
}

opencv_io::Capture openHostCapture() {
    CaptureOpener opener;
    {
        std::lock_guard lock(seams().mutex);
        opener = seams().opener;
    }
    if (opener) return opener();
    return opencv_io::openCapture(0, cv::CAP_ANY);
}

void setCaptureOpener(CaptureOpener opener) {
    std::lock_guard lock(seams().mutex);
    seams().opener = std::move(opener);
}

}  // namespace tavk::node::host
